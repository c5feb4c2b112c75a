-- A reference a row holds without a foreign key names a row of its own clinic
-- only. Databases made before this came took it on four fewer columns (a
-- receipt's payment, a message's conversation, a visit's commission payout, a
-- link's subject), and let any signed-in caller ask clinic_of which clinic owns
-- an id. The reference check now runs as its owner, the one role that may ask.

create or replace function public.clinic_of(p_kind text, p_id text) returns uuid
language sql stable security definer
set search_path to 'public'
as $$
  select case p_kind
    when 'visit' then (select p.organization_id from public.patients p where p.id = public.bigint_or_null(p_id))
    when 'wallet' then (select b.organization_id from public.billing_accounts b where b.id = public.uuid_or_null(p_id))
    when 'doctor' then (select d.organization_id from public.referring_doctors d where d.id = public.uuid_or_null(p_id))
    when 'facility' then (select f.organization_id from public.referring_facilities f
                           where f.id = public.uuid_or_null(p_id))
    when 'visit_payment' then (select v.organization_id from public.visit_payments v
                                where v.id = public.uuid_or_null(p_id))
    when 'conversation' then (select c.organization_id from public.whatsapp_conversations c
                               where c.id = public.uuid_or_null(p_id))
    when 'payout' then (select o.organization_id from public.commission_payouts o
                         where o.id = public.uuid_or_null(p_id))
  end
$$;

create or replace function public.refuse_other_clinics_reference() returns trigger
language plpgsql security definer
set search_path to 'public'
as $$
declare
  v_id text := pg_catalog.to_jsonb(new) ->> tg_argv[0];
  v_org uuid;
begin
  if v_id is null then
    return new;
  end if;
  for i in 1 .. tg_nargs - 1 loop
    v_org := public.clinic_of(tg_argv[i], v_id);
    if v_org is distinct from new.organization_id and v_org is not null then
      raise exception using errcode = 'foreign_key_violation',
        message = pg_catalog.format('OTHER_CLINICS_ROW: %s.%s names a %s of another clinic',
                                    tg_table_name, tg_argv[0], tg_argv[i]);
    end if;
  end loop;
  return new;
end
$$;

revoke all on function public.refuse_other_clinics_reference() from public, anon;
grant execute on function public.refuse_other_clinics_reference() to authenticated, service_role;
revoke all on function public.clinic_of(text, text) from public, anon, authenticated, service_role;

create or replace trigger receipt_prints_payment_same_clinic
  before insert or update of visit_payment_id, organization_id on public.receipt_prints
  for each row execute function public.refuse_other_clinics_reference('visit_payment_id', 'visit_payment');
create or replace trigger patients_commission_payout_same_clinic
  before insert or update of commission_payout_id, organization_id on public.patients
  for each row execute function public.refuse_other_clinics_reference('commission_payout_id', 'payout');
create or replace trigger whatsapp_messages_conversation_same_clinic
  before insert or update of conversation_id, organization_id on public.whatsapp_messages
  for each row execute function public.refuse_other_clinics_reference('conversation_id', 'conversation');
create or replace trigger whatsapp_links_subject_same_clinic
  before insert or update of subject_id, organization_id on public.whatsapp_links
  for each row execute function public.refuse_other_clinics_reference('subject_id', 'visit', 'wallet', 'doctor',
                                                                       'facility', 'visit_payment');
