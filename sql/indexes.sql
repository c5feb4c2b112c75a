-- Indexes a version adds to the clinic's tables after they were first
-- shipped. By the time a database takes the version such a table may be
-- large and in use, so each is put through zizo_put_index (sql/put.sql): on
-- a database that was there before the start it is built concurrently,
-- outside any transaction, beside the table's writes, where a schema change
-- would build it in the transaction that records the change and hold every
-- write to the table until the build ended. Applied after the schema
-- changes, whose columns they may index; safe to run again.

-- The portal counts e-mailed codes per client address (its hash, a column of
-- sql/changes/0004), and finds what it looks for across every clinic by
-- index: a visit by slip and surname, a link's messages, a thread's replies
-- not done yet.
select public.zizo_put_index('public.portal_otp_challenges', 'portal_otp_challenges_ip_idx',
  'create index if not exists portal_otp_challenges_ip_idx on public.portal_otp_challenges'
  ' using btree (ip_hash, created_at desc) where ip_hash is not null');
select public.zizo_put_index('public.portal_otp_challenges', 'portal_otp_challenges_created_idx',
  'create index if not exists portal_otp_challenges_created_idx on public.portal_otp_challenges'
  ' using btree (created_at)');
select public.zizo_put_index('public.patients', 'patients_portal_find_idx',
  'create index if not exists patients_portal_find_idx on public.patients'
  ' using btree (upper(slip_number), upper(btrim(surname)))');
select public.zizo_put_index('public.whatsapp_messages', 'whatsapp_messages_link_idx',
  'create index if not exists whatsapp_messages_link_idx on public.whatsapp_messages'
  ' using btree (link_id) where link_id is not null');
select public.zizo_put_index('public.whatsapp_requests', 'whatsapp_requests_open_replies_idx',
  'create index if not exists whatsapp_requests_open_replies_idx on public.whatsapp_requests'
  ' using gin (payload jsonb_path_ops) where kind = ''reply'' and status <> ''done''');

-- Whether a debit was given back is asked of every debit a charge or a tender
-- could count on (sql/changes/0460): a look-up of the reversals that name it,
-- not a read of the wallet's whole ledger.
select public.zizo_put_index('public.billing_ledger_transactions', 'billing_ledger_reversals',
  'create index if not exists billing_ledger_reversals on public.billing_ledger_transactions'
  ' (billing_account_id, reference_id) where type = ''reversal''');

-- Whether a payout was given back already is asked of every payout a desk
-- gives back and of every reversal a PC pushes (sql/changes/0520, 0523).
select public.zizo_put_index('public.commission_payouts', 'commission_payouts_reverses',
  'create index if not exists commission_payouts_reverses on public.commission_payouts (reverses_id)'
  ' where reverses_id is not null');

-- A wallet debit pays one department charge, on every road, a PC's push
-- included (sql/changes/0548, which makes the column: a database that has
-- not taken it yet has none to index).
select public.zizo_put_index('public.external_department_charges', 'external_department_charges_debit',
  'create unique index if not exists external_department_charges_debit on public.external_department_charges'
  ' (ledger_transaction_id) where ledger_transaction_id is not null')
 where exists (select from pg_catalog.pg_attribute a
                where a.attrelid = 'public.external_department_charges'::regclass
                  and a.attname = 'ledger_transaction_id' and not a.attisdropped);
