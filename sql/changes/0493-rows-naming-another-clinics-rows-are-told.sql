-- Rows a PC pushed before the cloud checked what they name (sql/changes/0480)
-- may name another clinic's visit, person, wallet or member. They are kept as
-- they are: each belongs to the clinic that wrote it, and every reader past
-- the row policies counts and shows a row only with its own clinic's
-- (sql/changes/0490), so they move no figure and show nowhere. How many there
-- are is said once, in the log of the start that brings this change, for
-- whoever looks after the database.

-- How many rows of the named tables name, in some column, a row of another
-- clinic and none of their own; each counted once, whatever it names. A row
-- of no clinic naming a clinic's row is one of them. One statement a table,
-- each part of it a join.
create function public.zizo_rows_naming_other_clinics(p_tables text[]) returns bigint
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
begin
  foreach v_table in array p_tables loop
    v_parts := '{}';
    for v_line in
      select r.column_name, r.condition, r.target_table, r.target_column, r.target_clinic, r.value_type, r.member,
             (select pg_catalog.string_agg(pg_catalog.format(
                       case when k.member
                            then 'exists (select from public.profiles y where y.id = %3$s'
                                 ' and (y.organization_id = t.%4$I or y.organization_id is null))'
                            when k.target_clinic is null then 'exists (select from %1$s y where y.%2$I = %3$s)'
                            else 'exists (select from %1$s y where y.%2$I = %3$s and y.%5$I = t.%4$I)' end,
                       k.target_table, k.target_column,
                       case k.value_type when 'bigint' then pg_catalog.format('public.bigint_or_null(t.%I::text)', k.column_name)
                                         when 'uuid' then pg_catalog.format('public.uuid_or_null(t.%I::text)', k.column_name)
                                         else pg_catalog.format('t.%I', k.column_name) end,
                       case v_table when 'public.organizations' then 'id' else 'organization_id' end,
                       k.target_clinic), ' or ')
                from public.zizo_clinic_references(array[v_table]) k
               where k.column_name = r.column_name and k.condition is not distinct from r.condition) as own
        from public.zizo_clinic_references(array[v_table]) r
    loop
      v_value := case v_line.value_type
                   when 'bigint' then pg_catalog.format('public.bigint_or_null(t.%I::text)', v_line.column_name)
                   when 'uuid' then pg_catalog.format('public.uuid_or_null(t.%I::text)', v_line.column_name)
                   else pg_catalog.format('t.%I', v_line.column_name) end;
      if v_line.member then
        v_own := pg_catalog.format('public.profiles x on x.id = %s and x.organization_id is distinct from t.%I',
                                   v_value, case v_table when 'public.organizations' then 'id' else 'organization_id' end);
      elsif v_line.target_clinic is null then
        continue;
      else
        v_own := pg_catalog.format('%s x on x.%I = %s and x.%I is distinct from t.%I', v_line.target_table,
                                   v_line.target_column,
                                   v_value, v_line.target_clinic,
                                   case v_table when 'public.organizations' then 'id' else 'organization_id' end);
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

revoke all on function public.zizo_rows_naming_other_clinics(text[]) from public, anon, authenticated;
grant execute on function public.zizo_rows_naming_other_clinics(text[]) to service_role;
