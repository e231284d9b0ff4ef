-- The sync service's operation log. Every change to a synced table appends an operation to
-- the bucket of the shopping list it belongs to; the sync streams read this log and send each
-- user the operations of the lists they own or have joined. Nothing here is visible to the
-- API roles: the triggers write the log with the owner's rights, the server reads it itself.
--
-- Bucket naming follows the sync rules in backend/sync_rules.yaml as the sync service names
-- buckets: the definition name followed by its parameters as a JSON array, e.g.
-- user_lists["<list id>"].

create schema if not exists brelo_sync;
revoke all on schema brelo_sync from public;

create table if not exists brelo_sync.oplog (
    op_id bigserial primary key,
    bucket text not null,
    op text not null check (op in ('PUT', 'REMOVE')),
    object_type text not null,
    object_id text not null,
    -- PUT: the row as a JSON object text with the client's column names; REMOVE: null.
    data text,
    -- Unsigned 32-bit checksum of the operation.
    checksum bigint not null check (checksum between 0 and 4294967295)
);
-- Checkpoints sum a bucket's checksums; including them keeps that an index-only scan.
create index if not exists oplog_bucket_op_id_idx on brelo_sync.oplog (bucket, op_id)
    include (checksum);

-- Write checkpoints: a counter per user and client, raised by GET /write-checkpoint2.json.
create table if not exists brelo_sync.write_checkpoints (
    user_id text not null,
    client_id text not null,
    checkpoint bigint not null,
    primary key (user_id, client_id)
);

revoke all on all tables in schema brelo_sync from public;
revoke all on all sequences in schema brelo_sync from public;

create or replace function brelo_sync.list_bucket(list_id text) returns text
language sql immutable strict set search_path = '' as $$
    select 'user_lists[' || pg_catalog.to_json(list_id)::text || ']'
$$;

-- The buckets a user may download: the lists they own or have joined.
create or replace function brelo_sync.user_buckets(user_id text) returns setof text
language sql stable set search_path = '' as $$
    select brelo_sync.list_bucket(l.id::text)
    from public.lists l
    where l.owner_id::text = user_buckets.user_id
    union
    select brelo_sync.list_bucket(m.list_id::text)
    from public.list_members m
    where m.user_id::text = user_buckets.user_id
$$;

-- The first four bytes of the SHA-256 of `content`, read little-endian, as the sync protocol's
-- operation checksums are made.
create or replace function brelo_sync.checksum_of(content text) returns bigint
language sql immutable strict set search_path = '' as $$
    select pg_catalog.get_byte(h, 0)::bigint
         | (pg_catalog.get_byte(h, 1)::bigint << 8)
         | (pg_catalog.get_byte(h, 2)::bigint << 16)
         | (pg_catalog.get_byte(h, 3)::bigint << 24)
    from (select pg_catalog.sha256(pg_catalog.convert_to(content, 'UTF8')) as h) as digest
$$;

-- A timestamp as the application writes it: local time without a zone, milliseconds always,
-- microseconds only when they are not zero.
create or replace function brelo_sync.client_timestamp(value timestamp) returns text
language sql immutable strict set search_path = '' as $$
    select case when pg_catalog.right(t, 3) = '000' then pg_catalog.left(t, 23) else t end
    from (select pg_catalog.to_char(value, 'YYYY-MM-DD"T"HH24:MI:SS.US') as t) as formatted
$$;

-- One column value as JSON text in the client's form: booleans as 0 and 1 (the client stores
-- them as integers), timestamps as written, everything else as PostgreSQL renders it in JSON.
create or replace function brelo_sync.client_value(type_oid oid, value jsonb) returns text
language sql immutable set search_path = '' as $$
    select case
        when value is null or pg_catalog.jsonb_typeof(value) = 'null' then 'null'
        when type_oid = 'pg_catalog.bool'::pg_catalog.regtype then
            case when value = 'true'::jsonb then '1' else '0' end
        when type_oid = 'pg_catalog.timestamp'::pg_catalog.regtype then
            coalesce(pg_catalog.to_json(brelo_sync.client_timestamp(
                (value #>> '{}')::timestamp))::text, 'null')
        else value::text
    end
$$;

-- A row of `tbl` (given as jsonb) as the JSON object text a PUT carries, columns in table order.
create or replace function brelo_sync.client_row(tbl regclass, row_data jsonb) returns text
language sql stable set search_path = '' as $$
    select '{' || pg_catalog.string_agg(
                      pg_catalog.to_json(a.attname::text)::text || ':'
                          || brelo_sync.client_value(a.atttypid, row_data -> a.attname::text),
                      ',' order by a.attnum)
           || '}'
    from pg_catalog.pg_attribute a
    where a.attrelid = tbl and a.attnum > 0 and not a.attisdropped
$$;

create or replace function brelo_sync.append_op(p_bucket text, p_op text, p_object_type text,
                                                p_object_id text, p_data text) returns void
language plpgsql security definer set search_path = '' as $$
begin
    -- Op ids must become visible in the order they are handed out: a stream that announced
    -- op 11 while op 10 was still uncommitted would never send op 10. So one writing
    -- transaction at a time takes ids, holding this lock until it commits.
    perform pg_catalog.pg_advisory_xact_lock(735120250);
    insert into brelo_sync.oplog (bucket, op, object_type, object_id, data, checksum)
    values (p_bucket, p_op, p_object_type, p_object_id, p_data,
            case p_op
                when 'PUT' then brelo_sync.checksum_of(
                    'put.' || p_object_type || '.' || p_object_id || '.' || p_data)
                else brelo_sync.checksum_of('delete.' || p_object_type || '/' || p_object_id)
            end);
    -- Wakes the open sync streams (delivered at commit; repeats within a transaction fold).
    perform pg_catalog.pg_notify('brelo_sync', p_bucket);
end
$$;

-- Row trigger for the synced tables. Its argument names the column that holds the row's list
-- id (`id` for lists themselves).
create or replace function brelo_sync.capture_change() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    list_column constant text := tg_argv[0];
    old_row jsonb;
    new_row jsonb;
begin
    if tg_op in ('UPDATE', 'DELETE') then
        old_row := pg_catalog.to_jsonb(old);
    end if;
    if tg_op in ('INSERT', 'UPDATE') then
        new_row := pg_catalog.to_jsonb(new);
    end if;
    -- Deleted, or moved to another list: the old bucket no longer holds the row.
    if old_row is not null
       and (new_row is null
            or old_row ->> list_column is distinct from new_row ->> list_column
            or old_row ->> 'id' is distinct from new_row ->> 'id') then
        perform brelo_sync.append_op(brelo_sync.list_bucket(old_row ->> list_column), 'REMOVE',
                                     tg_table_name, old_row ->> 'id', null);
    end if;
    if new_row is not null then
        perform brelo_sync.append_op(brelo_sync.list_bucket(new_row ->> list_column), 'PUT',
                                     tg_table_name, new_row ->> 'id',
                                     brelo_sync.client_row(tg_relid, new_row));
    end if;
    return null;
end
$$;

revoke all on all functions in schema brelo_sync from public;

drop trigger if exists lists_sync on public.lists;
create trigger lists_sync after insert or update or delete on public.lists
    for each row execute function brelo_sync.capture_change('id');

drop trigger if exists list_members_sync on public.list_members;
create trigger list_members_sync after insert or update or delete on public.list_members
    for each row execute function brelo_sync.capture_change('list_id');

drop trigger if exists items_sync on public.items;
create trigger items_sync after insert or update or delete on public.items
    for each row execute function brelo_sync.capture_change('list_id');
