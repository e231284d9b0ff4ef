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
    op text not null check (op in ('PUT', 'REMOVE', 'MOVE', 'CLEAR')),
    -- The row the operation is about; none for MOVE and CLEAR.
    object_type text,
    object_id text,
    -- PUT: the row as a JSON object text with the client's column names; otherwise null.
    data text,
    -- Unsigned 32-bit checksum of the operation (MOVE: of the operation it replaced; CLEAR: the
    -- wrapping sum of everything it replaced).
    checksum bigint not null check (checksum between 0 and 4294967295),
    -- MOVE and CLEAR: the newest operation that superseded what they replaced.
    target_op bigint
);
create index if not exists oplog_bucket_op_id_idx on brelo_sync.oplog (bucket, op_id);

-- Every bucket's running totals, kept by append_op and the compaction below, so that a
-- checkpoint reads one row per bucket instead of summing its history.
create table if not exists brelo_sync.buckets (
    bucket text primary key,
    -- Wrapping sum (mod 2^32) of the checksums of the bucket's operations, and their number.
    checksum bigint not null default 0,
    op_count bigint not null default 0,
    last_op_id bigint not null default 0,
    last_op_at timestamptz not null default now(),
    -- The bucket's last op id when it was last compacted (nothing to do until it moves on).
    compacted_through bigint not null default 0,
    -- The highest target_op compaction has written: a checkpoint below it whose operations were
    -- being read while compaction ran may lack the rows that were moved, and is not completed.
    compaction_target bigint not null default 0
);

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
declare
    op_checksum constant bigint := case p_op
        when 'PUT' then brelo_sync.checksum_of(
            'put.' || p_object_type || '.' || p_object_id || '.' || p_data)
        else brelo_sync.checksum_of('delete.' || p_object_type || '/' || p_object_id)
    end;
    new_op_id bigint;
begin
    -- Op ids must become visible in the order they are handed out: a stream that announced
    -- op 11 while op 10 was still uncommitted would never send op 10. So one writing
    -- transaction at a time takes ids, holding this lock until it commits.
    perform pg_catalog.pg_advisory_xact_lock(735120250);
    insert into brelo_sync.oplog (bucket, op, object_type, object_id, data, checksum)
    values (p_bucket, p_op, p_object_type, p_object_id, p_data, op_checksum)
    returning op_id into new_op_id;
    insert into brelo_sync.buckets (bucket, checksum, op_count, last_op_id)
    values (p_bucket, op_checksum, 1, new_op_id)
    on conflict (bucket) do update
    set checksum = (brelo_sync.buckets.checksum + excluded.checksum) % 4294967296,
        op_count = brelo_sync.buckets.op_count + 1,
        last_op_id = excluded.last_op_id,
        last_op_at = excluded.last_op_at;
    -- Wakes the streams holding this bucket (delivered at commit; repeats fold).
    perform pg_catalog.pg_notify('brelo_sync', 'b:' || p_bucket);
end
$$;

-- Wakes the streams of a user whose set of buckets may have changed (a list of their own, a
-- membership) or who has a new write checkpoint.
create or replace function brelo_sync.notify_user(p_user_id text) returns void
language sql security definer set search_path = '' as $$
    select pg_catalog.pg_notify('brelo_sync', 'u:' || p_user_id)
$$;

-- Row trigger for the synced tables. Its first argument names the column that holds the row's
-- list id (`id` for lists themselves), the optional second one the column naming a user whose
-- buckets the row decides (the owner of a list, the member of a membership).
create or replace function brelo_sync.capture_change() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    list_column constant text := tg_argv[0];
    user_column constant text := case when tg_nargs > 1 then tg_argv[1] end;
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
    -- Owners and members whose buckets these rows decide.
    if user_column is not null then
        if old_row is not null then
            perform brelo_sync.notify_user(old_row ->> user_column);
        end if;
        if new_row is not null then
            perform brelo_sync.notify_user(new_row ->> user_column);
        end if;
    end if;
    return null;
end
$$;

-- Compaction, as the hosted sync service does it: an operation superseded by a later PUT or
-- REMOVE of the same row becomes a MOVE (same op id and checksum, no row, no data), and the
-- longest run of MOVE, REMOVE and CLEAR operations at the start of the bucket becomes one CLEAR
-- with the run's last op id and the wrapping sum of its checksums. A bucket's checksum is
-- unchanged, so clients that hold any part of the history still verify; new clients no longer
-- download rows that were changed or deleted since. Returns whether anything changed.
create or replace function brelo_sync.compact_bucket(p_bucket text) returns boolean
language plpgsql security definer set search_path = '' as $$
declare
    through bigint;
    moved_target bigint;
    first_put bigint;
    run_end bigint;
    run_sum bigint;
    run_count bigint;
    run_target bigint;
begin
    -- One compaction of a bucket at a time; writers are not held up.
    perform pg_catalog.pg_advisory_xact_lock(735120251, pg_catalog.hashtext(p_bucket));
    select b.last_op_id into through from brelo_sync.buckets b where b.bucket = p_bucket;
    if through is null then
        return false;
    end if;

    with ranked as (
        select o.op_id,
               pg_catalog.max(o.op_id) over (partition by o.object_type, o.object_id) as newest
        from brelo_sync.oplog o
        where o.bucket = p_bucket and o.op in ('PUT', 'REMOVE') and o.op_id <= through),
    moved as (
        update brelo_sync.oplog o
        set op = 'MOVE', object_type = null, object_id = null, data = null, target_op = r.newest
        from ranked r
        where o.op_id = r.op_id and r.op_id < r.newest
        returning r.newest)
    select pg_catalog.max(newest) into moved_target from moved;

    select pg_catalog.min(o.op_id) into first_put
    from brelo_sync.oplog o where o.bucket = p_bucket and o.op = 'PUT';
    select pg_catalog.max(o.op_id), pg_catalog.sum(o.checksum) % 4294967296, pg_catalog.count(*),
           pg_catalog.max(coalesce(o.target_op, o.op_id))
    into run_end, run_sum, run_count, run_target
    from brelo_sync.oplog o
    where o.bucket = p_bucket and o.op_id <= through
      and (first_put is null or o.op_id < first_put);
    if run_count > 1 then
        delete from brelo_sync.oplog o where o.bucket = p_bucket and o.op_id < run_end;
        update brelo_sync.oplog o
        set op = 'CLEAR', object_type = null, object_id = null, data = null,
            checksum = run_sum, target_op = run_target
        where o.op_id = run_end;
    else
        run_count := 0;
        run_target := null;
    end if;

    update brelo_sync.buckets b
    set op_count = b.op_count - greatest(run_count - 1, 0),
        compacted_through = through,
        compaction_target = greatest(b.compaction_target, coalesce(moved_target, 0),
                                     coalesce(run_target, 0))
    where b.bucket = p_bucket;
    return moved_target is not null or run_count > 1;
end
$$;

revoke all on all functions in schema brelo_sync from public;

drop trigger if exists lists_sync on public.lists;
create trigger lists_sync after insert or update or delete on public.lists
    for each row execute function brelo_sync.capture_change('id', 'owner_id');

drop trigger if exists list_members_sync on public.list_members;
create trigger list_members_sync after insert or update or delete on public.list_members
    for each row execute function brelo_sync.capture_change('list_id', 'user_id');

drop trigger if exists items_sync on public.items;
create trigger items_sync after insert or update or delete on public.items
    for each row execute function brelo_sync.capture_change('list_id');
