-- The rows the system's tables must hold, put back at every start whether or
-- not the scripts before it were applied: statements that write rows where
-- they are missing and change nothing where they are there, and no other
-- kind, so a start beside live traffic takes no lock but the rows' own.

-- The release policy's one row.
insert into public.zizo_release_policy default values on conflict (id) do nothing;

-- Signatures kept as files in the bucket "signatures" move into
-- zizo_signatures, and the addresses that pointed at the files become
-- references. A moved address no longer matches, so a later run moves nothing
-- again. A file that cannot make a valid image (not an image type, or too
-- large) is left where it is and named in a warning, rather than stopping
-- every start of the program.
do $$
declare
  v_marker constant text := '/storage/v1/object/public/signatures/';
  f record;
  v_image text;
begin
  for f in
    select o.id, o.name, p.organization_id, p.id as owner_id,
           'data:' || coalesce(o.metadata ->> 'mimetype', 'image/png') || ';base64,'
             || pg_catalog.replace(pg_catalog.encode(o.content, 'base64'), E'\n', '') as image
      from public.profiles p
      join storage.objects o
        on o.bucket_id = 'signatures' and o.content is not null
       and pg_catalog.right(p.signature_url, pg_catalog.length(v_marker || o.name)) = v_marker || o.name
     where p.organization_id is not null
       and not exists (select from public.zizo_signatures s where s.id = o.id)
     order by o.id, p.id
  loop
    if pg_catalog.left(f.image, 11) <> 'data:image/' or pg_catalog.length(f.image) > 750000 then
      raise warning 'zizo signatures: file % of the bucket signatures is not an image of at most 750000 characters; left as it is',
        f.name;
      continue;
    end if;
    insert into public.zizo_signatures (id, organization_id, owner_id, image)
    values (f.id, f.organization_id, f.owner_id, f.image)
    on conflict (id) do nothing;
  end loop;

  update public.profiles p
     set signature_url = 'zizo-signature:' || o.id
    from storage.objects o
   where o.bucket_id = 'signatures'
     and pg_catalog.right(p.signature_url, pg_catalog.length(v_marker || o.name)) = v_marker || o.name
     and exists (select from public.zizo_signatures s where s.id = o.id);

  update public.patient_tests t
     set completed_by_signature_url = 'zizo-signature:' || o.id
    from storage.objects o
   where o.bucket_id = 'signatures'
     and pg_catalog.right(t.completed_by_signature_url, pg_catalog.length(v_marker || o.name)) = v_marker || o.name
     and exists (select from public.zizo_signatures s where s.id = o.id);
end
$$;

-- Seeded only into an empty table, so rows that staff deleted stay deleted.
insert into public.zizo_cc_limits (measure, label, unit, limit_value, warn_percent, note)
select s.measure, s.label, s.unit, s.limit_value, s.warn_percent, s.note
  from (values
    ('ocpus', 'Arm CPUs (Always Free)', 'OCPU', 4, 75,
     'Oracle Always Free: 4 Ampere A1 OCPUs across the tenancy.'),
    ('memory_gb', 'Memory in use', 'GB', 6, 85,
     'This VM has 6 GB. Always Free allows 24 GB across A1 VMs; resize the VM to raise it.'),
    ('disk_gb', 'Boot disk used', 'GB', 100, 80, 'The boot volume is 100 GB.'),
    ('block_gb', 'Block storage (Always Free)', 'GB', 200, 90,
     'Oracle Always Free: 200 GB of boot and block volumes in total.'),
    ('egress_gb_month', 'Traffic out per month (Always Free)', 'GB', 10240, 70,
     'Oracle Always Free: 10 TB outbound a month.'),
    ('offsite_gb', 'Off-site backups (R2 free)', 'GB', 10, 80,
     'Cloudflare R2: 10 GB stored free, then a small charge per GB.'),
    ('log_gb', 'Logs kept on the server', 'GB', 2, 75,
     'Container logs are capped at 100 MB each. Nothing is sent to OCI Logging (10 GB a month free).'),
    ('db_gb', 'Database size', 'GB', 40, 70, 'Our own ceiling, to plan a bigger disk in time.'),
    ('db_connections', 'Database connections', 'connections', 100, 80, 'PostgreSQL max_connections.')
  ) as s(measure, label, unit, limit_value, warn_percent, note)
 where not exists (select from public.zizo_cc_limits);
