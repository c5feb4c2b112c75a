-- A renumbering at a put-back PC (0481) moves what names the renumbered row,
-- and the start's count (0493) tells the rows naming another clinic's: both
-- read zizo_clinic_references, and now read a reference held in a text or a
-- JSON member (0531) as the cloud's check of a push does, through one
-- expression, so that none of them reads a line another way.

-- A line's reference over the row `t`, as the target's id: the column, the
-- text of its JSON member, or what follows its prefix (null when the text
-- has none), read as the target's type where `p_value_type` says one.
create or replace function public.zizo_reference_value(p_column text, p_value_type text, p_json_member text,
                                                       p_text_prefix text)
returns text
language sql immutable
set search_path to 'public'
as $$
  select case p_value_type
           when 'bigint' then pg_catalog.format('public.bigint_or_null(%s::text)', h.held)
           when 'uuid' then pg_catalog.format('public.uuid_or_null(%s::text)', h.held)
           else h.held end
    from (select case when p_json_member is not null then pg_catalog.format('(t.%I ->> %L)', p_column, p_json_member)
                      when p_text_prefix is not null
                      then pg_catalog.format('(case when pg_catalog.left(t.%1$I, %2$s) = %3$L'
                                             ' then pg_catalog.substr(t.%1$I, %2$s + 1) end)',
                                             p_column, pg_catalog.length(p_text_prefix), p_text_prefix)
                      else pg_catalog.format('t.%I', p_column) end as held) h
$$;

-- 0481's follows, for every place a reference is held: a column as it is, a
-- JSON member (kept a number where it was one), the id after a text's
-- prefix. A line's condition holds as it does for the check: a consent
-- follows the kind of row it says it names, and no other.
create or replace function public.zizo_number_follows(p_org uuid, p_table text, p_column text, p_old text, p_new text)
returns void
language plpgsql
set search_path to 'public'
as $$
declare
  v_ref record;
  -- Every table of the clinic's, synced or not: a reference is followed wherever it is kept.
  v_tables text[] := array(select 'public.' || c.relname from pg_catalog.pg_class c
                            where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'p'));
  v_set text;
begin
  for v_ref in
    select r.table_name, r.column_name, r.condition, r.json_member, r.text_prefix,
           public.zizo_reference_value(r.column_name, null, r.json_member, r.text_prefix) as held,
           pg_catalog.format_type(a.atttypid, a.atttypmod) as type,
           exists (select from pg_catalog.pg_attribute o
                    where o.attrelid = a.attrelid and o.attname = 'organization_id' and not o.attisdropped) as of_clinic
      from public.zizo_clinic_references(v_tables) r
      join pg_catalog.pg_attribute a on a.attrelid = r.table_name::regclass and a.attname = r.column_name
     where r.target_table = p_table and r.target_column = p_column
  loop
    v_set := case
      when v_ref.json_member is not null
      then pg_catalog.format('pg_catalog.jsonb_set(t.%1$I::jsonb, array[%2$L],'
                             ' case pg_catalog.jsonb_typeof(t.%1$I::jsonb -> %2$L) when ''number'''
                             ' then pg_catalog.to_jsonb($2::numeric) else pg_catalog.to_jsonb($2::text) end)::%3$s',
                             v_ref.column_name, v_ref.json_member, v_ref.type)
      when v_ref.text_prefix is not null then pg_catalog.format('(%L || $2)::%s', v_ref.text_prefix, v_ref.type)
      else pg_catalog.format('$2::%s', v_ref.type) end;
    execute pg_catalog.format('update %s t set %I = %s where %s = $1::%s and (%s) and (%s)',
                              v_ref.table_name, v_ref.column_name, v_set, v_ref.held,
                              case when v_ref.json_member is null and v_ref.text_prefix is null then v_ref.type
                                   else 'text' end,
                              case when v_ref.of_clinic then 't.organization_id = $3' else 'true' end,
                              coalesce(v_ref.condition, 'true'))
      using p_old, p_new, p_org;
  end loop;
end
$$;

-- 0493's count, each line's reference read as above.
create or replace function public.zizo_rows_naming_other_clinics(p_tables text[]) returns bigint
language plpgsql stable
set search_path to 'public'
as $$
declare
  v_table text;
  v_parts text[];
  v_line record;
  v_count bigint;
  v_total bigint := 0;
  v_value text;
  v_own text;
  v_clinic text;
begin
  foreach v_table in array p_tables loop
    v_parts := '{}';
    v_clinic := case v_table when 'public.organizations' then 'id' else 'organization_id' end;
    for v_line in
      select r.column_name, r.condition, r.json_member, r.text_prefix, r.target_table, r.target_column,
             r.target_clinic, r.member,
             public.zizo_reference_value(r.column_name, r.value_type, r.json_member, r.text_prefix) as value,
             (select pg_catalog.string_agg(pg_catalog.format(
                       case when k.member
                            then 'exists (select from public.profiles y where y.id = %3$s'
                                 ' and (y.organization_id = t.%4$I or y.organization_id is null))'
                            when k.target_clinic is null then 'exists (select from %1$s y where y.%2$I = %3$s)'
                            else 'exists (select from %1$s y where y.%2$I = %3$s and y.%5$I = t.%4$I)' end,
                       k.target_table, k.target_column,
                       public.zizo_reference_value(k.column_name, k.value_type, k.json_member, k.text_prefix),
                       v_clinic, k.target_clinic), ' or ')
                from public.zizo_clinic_references(array[v_table]) k
               where k.column_name = r.column_name and k.condition is not distinct from r.condition
                 and k.json_member is not distinct from r.json_member
                 and k.text_prefix is not distinct from r.text_prefix) as own
        from public.zizo_clinic_references(array[v_table]) r
    loop
      v_value := v_line.value;
      if v_line.member then
        v_own := pg_catalog.format('public.profiles x on x.id = %s and x.organization_id is distinct from t.%I',
                                   v_value, v_clinic);
      elsif v_line.target_clinic is null then
        continue;
      else
        v_own := pg_catalog.format('%s x on x.%I = %s and x.%I is distinct from t.%I', v_line.target_table,
                                   v_line.target_column, v_value, v_line.target_clinic, v_clinic);
      end if;
      v_parts := v_parts || pg_catalog.format('select t.ctid from %s t join %s where (%s) and not (%s)', v_table,
                                              v_own, coalesce(v_line.condition, 'true'), v_line.own);
    end loop;
    if pg_catalog.cardinality(v_parts) > 0 then
      execute 'select count(*) from (' || pg_catalog.array_to_string(v_parts, ' union ') || ') s' into v_count;
      v_total := v_total + v_count;
    end if;
  end loop;
  return v_total;
end
$$;

-- What 0493 told, told again now that the rows naming another clinic's row
-- in a text or a JSON member count among them.
do $$
declare
  v_count bigint := public.zizo_rows_naming_other_clinics(array[
    'public.organizations', 'public.profiles', 'public.antibiotic_panels', 'public.appointments', 'public.audit_log',
    'public.billing_accounts', 'public.billing_ledger_transactions', 'public.commission_payouts', 'public.custom_tests',
    'public.debt_contacts', 'public.external_department_charges', 'public.messaging_consents',
    'public.patient_profiles', 'public.patients', 'public.patient_tests', 'public.radiology_templates',
    'public.receipt_prints', 'public.referring_doctors', 'public.referring_facilities', 'public.test_prices',
    'public.visit_discounts', 'public.visit_payments', 'public.write_offs', 'public.whatsapp_requests',
    'public.zizo_desks', 'public.zizo_help_answers', 'public.zizo_support_reports', 'public.zizo_signatures']);
begin
  if v_count > 0 then
    raise warning '% stored rows name a row of another clinic: they are kept as their own clinic''s and counted nowhere else', v_count;
  end if;
end
$$;

revoke all on function public.zizo_reference_value(text, text, text, text) from public, anon, authenticated;
grant execute on function public.zizo_reference_value(text, text, text, text) to service_role;
