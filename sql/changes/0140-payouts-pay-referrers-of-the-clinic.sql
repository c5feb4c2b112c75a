-- A commission payout is paid to a referrer of its clinic, of the kind it
-- names; a reversal pays back to the payee of the payout it reverses, whose
-- row may be gone by then (a payout keeps its payee's id as text). Checked
-- for callers; record_commission_payout writes its payout row first, so a
-- payout to nobody marks no visit paid. Named to fire after the cross-clinic
-- reference check, which refuses another clinic's referrer as such.
create function public.commission_payouts_to_known_referrer() returns trigger
language plpgsql
set search_path to 'public'
as $$
declare
  v_known boolean;
begin
  if not public.runs_as_caller() or new.organization_id is distinct from public.get_my_org_id() then
    return new;
  end if;
  if new.reverses_id is not null then
    v_known := exists (select 1
                         from public.commission_payouts o
                        where o.id = new.reverses_id and o.organization_id = new.organization_id
                          and o.referrer_type = new.referrer_type and o.referrer_id = new.referrer_id);
  else
    v_known := case new.referrer_type
      when 'doctor' then exists (select 1 from public.referring_doctors d
                                  where d.id = public.uuid_or_null(new.referrer_id)
                                    and d.organization_id = new.organization_id)
      when 'facility' then exists (select 1 from public.referring_facilities f
                                    where f.id = public.uuid_or_null(new.referrer_id)
                                      and f.organization_id = new.organization_id)
      else false
    end;
  end if;
  if not v_known then
    raise exception 'UNKNOWN_REFERRER: a payout pays a referrer of its clinic';
  end if;
  return new;
end
$$;

create trigger commission_payouts_to_known_referrer
  before insert or update of referrer_type, referrer_id, reverses_id, organization_id on public.commission_payouts
  for each row execute function public.commission_payouts_to_known_referrer();

grant execute on function public.commission_payouts_to_known_referrer() to anon, authenticated, service_role;
