-- The cloud's check of a push reads a reference held in a text or a JSON
-- member through bigint_or_null and uuid_or_null (sql/changes/0531), as the
-- follows of a renumbering and the start's count do, once for every row of
-- the statement. Each was a PL/pgSQL function catching the cast's error:
-- a call, and a subtransaction, for every value read. Each is now one
-- expression the statement's plan takes in, which tells what the cast would
-- take by its form first and casts only that: the same values read as the
-- same numbers, and every other text as none.

-- What int8in takes: blanks, a sign, digits, blanks; within the range.
create or replace function public.bigint_or_null(p_text text) returns bigint
language sql immutable parallel safe
as $$
  select case when p_text ~ '^[ \t\n\r\v\f]*[-+]?[0-9]+[ \t\n\r\v\f]*$'
                   and p_text::numeric between -9223372036854775808 and 9223372036854775807
              then p_text::bigint end
$$;

-- What uuid_in takes: 32 hexadecimal digits, a hyphen after any group of
-- four but the last, the whole in braces or not.
create or replace function public.uuid_or_null(p_text text) returns uuid
language sql immutable parallel safe
as $$
  select case when p_text ~ '^(\{[0-9a-fA-F]{4}(-?[0-9a-fA-F]{4}){7}\}|[0-9a-fA-F]{4}(-?[0-9a-fA-F]{4}){7})$'
              then p_text::uuid end
$$;

-- The check's test of a new visit's or person's number, called for each new
-- row a push writes: without a search path of its own the call sets none and
-- puts none back. Its tables are named with their schema.
alter function public.zizo_number_handed(uuid, text, bigint) reset search_path;
