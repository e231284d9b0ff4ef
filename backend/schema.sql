-- Brelo backend schema: tables, invite codes, profiles and row-level security.
--
-- Deploys unchanged to a Supabase project (run it once in the SQL editor or as a migration); the
-- local backend loads the same file after creating what Supabase provides itself (the auth
-- schema with auth.users and auth.uid(), the roles anon and authenticated).
--
-- Date-times are `timestamp` without time zone: the application writes local wall-clock times
-- without a zone designator, and they come back exactly as written.

create schema if not exists private;
grant usage on schema private to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Tables

create table public.profiles (
    id uuid primary key references auth.users (id) on delete cascade,
    email text,
    display_name text,
    avatar_url text,
    color text,
    fcm_token text,
    created_at timestamp not null default now(),
    updated_at timestamp default now()
);

create table public.lists (
    id uuid primary key,
    name text not null,
    owner_id uuid not null references auth.users (id) on delete cascade,
    position integer,
    invite_code text,
    created_at timestamp not null default now(),
    updated_at timestamp default now(),
    constraint lists_invite_code_format check (invite_code ~ '^[A-Z0-9]{6}$')
);
create index lists_owner_id_idx on public.lists (owner_id);
-- Codes are compared ignoring case, so they must be unique ignoring case too.
create unique index lists_invite_code_key on public.lists (upper(invite_code));

create table public.list_members (
    id uuid primary key default gen_random_uuid(),
    list_id uuid not null references public.lists (id) on delete cascade,
    user_id uuid not null references public.profiles (id) on delete cascade,
    created_at timestamp not null default now(),
    constraint list_members_list_user_key unique (list_id, user_id)
);
create index list_members_user_id_idx on public.list_members (user_id);

create table public.items (
    id uuid primary key,
    list_id uuid not null references public.lists (id) on delete cascade,
    name text not null,
    quantity integer,
    unit text,
    added_by uuid,
    checked_by uuid,
    position integer not null default 0,
    is_checked boolean not null default false,
    checked_at timestamp,
    created_at timestamp not null default now(),
    updated_at timestamp default now()
);
create index items_list_id_idx on public.items (list_id);

-- ---------------------------------------------------------------------------------------------
-- Invite codes: six characters from an alphabet without look-alikes (no I, O, 0, 1), assigned
-- when a list is inserted and never changed afterwards, also not by a re-sent upsert.

create function private.assign_invite_code() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    alphabet constant text := 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
    random_bytes bytea;
    candidate text;
begin
    if tg_op = 'UPDATE' and old.invite_code is not null then
        new.invite_code := old.invite_code;
        return new;
    end if;
    loop
        -- gen_random_uuid() draws from the strong random source; its first six bytes are
        -- fully random, and 256 is a multiple of the alphabet's 32 letters (no bias).
        random_bytes := uuid_send(gen_random_uuid());
        candidate := '';
        for i in 0..5 loop
            candidate := candidate || substr(alphabet, get_byte(random_bytes, i) % 32 + 1, 1);
        end loop;
        exit when not exists (
            select 1 from public.lists where upper(invite_code) = candidate);
    end loop;
    new.invite_code := candidate;
    return new;
end
$$;

create trigger lists_assign_invite_code
    before insert or update on public.lists
    for each row execute function private.assign_invite_code();

-- ---------------------------------------------------------------------------------------------
-- A profile for every new user, with the name and e-mail of the sign-in and a colour.

create function private.create_profile_for_user() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    palette constant text[] := array['#5E5CE6', '#FF6B6B', '#34C759', '#FF9F43', '#0A84FF',
                                     '#BF5AF2', '#FF375F', '#30B0C7'];
begin
    insert into public.profiles (id, email, display_name, avatar_url, color)
    values (new.id,
            new.email,
            coalesce(nullif(new.raw_user_meta_data ->> 'full_name', ''),
                     nullif(new.raw_user_meta_data ->> 'name', ''),
                     split_part(new.email, '@', 1)),
            coalesce(new.raw_user_meta_data ->> 'avatar_url',
                     new.raw_user_meta_data ->> 'picture'),
            palette[1 + floor(random() * array_length(palette, 1))::int])
    on conflict (id) do nothing;
    return new;
end
$$;

create trigger on_auth_user_created
    after insert on auth.users
    for each row execute function private.create_profile_for_user();

-- ---------------------------------------------------------------------------------------------
-- Access helpers for the policies. They run as the schema owner so that the policies of lists
-- and list_members can refer to each other without recursing, and they return sets so that a
-- policy evaluates them once per statement rather than once per row.

create function private.owned_list_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
    select id from public.lists where owner_id = auth.uid()
$$;

create function private.joined_list_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
    select list_id from public.list_members where user_id = auth.uid()
$$;

create function private.accessible_list_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
    select id from public.lists where owner_id = auth.uid()
    union
    select list_id from public.list_members where user_id = auth.uid()
$$;

-- Everyone who owns or belongs to a list that the caller owns or belongs to.
create function private.fellow_user_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
    with mine as (
        select id from public.lists where owner_id = auth.uid()
        union
        select list_id from public.list_members where user_id = auth.uid()
    )
    select owner_id from public.lists where id in (select id from mine)
    union
    select user_id from public.list_members where list_id in (select id from mine)
$$;

revoke all on function private.owned_list_ids(), private.joined_list_ids(),
    private.accessible_list_ids(), private.fellow_user_ids() from public;
grant execute on function private.owned_list_ids(), private.joined_list_ids(),
    private.accessible_list_ids(), private.fellow_user_ids() to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Joining by code, the only way into someone else's list: an exact match ignoring case (no
-- pattern, so no wildcard of any kind) that adds the caller as a member and returns the list,
-- with `joined` telling whether this call added the membership. The owner and existing members
-- get the list back and nothing is added twice.
--
-- Wrong codes are counted per user: after five within a quarter of an hour, every attempt is
-- refused for a quarter of an hour (HTTP 429), so that codes cannot be guessed in bulk. Right
-- codes do not reset the count (an attacker would otherwise interleave a list of their own).

create table private.invite_code_attempts (
    user_id uuid primary key references auth.users (id) on delete cascade,
    failures integer not null default 0,
    first_failure_at timestamptz,
    locked_until timestamptz
);
revoke all on private.invite_code_attempts from public, anon, authenticated;

create function public.join_list_by_invite_code(code text)
returns table (id uuid, name text, owner_id uuid, "position" integer, invite_code text,
               created_at timestamp, updated_at timestamp, joined boolean)
language plpgsql volatile security definer set search_path = '' as $$
#variable_conflict use_column
declare
    caller constant uuid := auth.uid();
    max_failures constant integer := 5;
    lock_out constant interval := interval '15 minutes';
    attempts private.invite_code_attempts;
    found_list public.lists;
    added boolean := false;
begin
    if caller is null then
        raise exception 'Not authenticated' using errcode = '42501';
    end if;

    -- One attempt of a user at a time, so that parallel guesses are counted too.
    insert into private.invite_code_attempts (user_id) values (caller)
    on conflict (user_id) do nothing;
    select * into attempts from private.invite_code_attempts a where a.user_id = caller for update;
    if attempts.locked_until > now() then
        raise sqlstate 'PT429' using
            message = 'Too many invalid invite codes',
            detail = 'Try again after ' || to_char(attempts.locked_until at time zone 'UTC',
                                                    'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
            hint = 'Check the code with the person who shared the list.';
    end if;

    select l.* into found_list from public.lists l
    where upper(l.invite_code) = upper(join_list_by_invite_code.code);

    if found_list.id is null then
        update private.invite_code_attempts a
        set failures = case when a.first_failure_at > now() - lock_out then a.failures + 1 else 1 end,
            first_failure_at = case when a.first_failure_at > now() - lock_out
                                    then a.first_failure_at else now() end
        where a.user_id = caller
        returning * into attempts;
        if attempts.failures >= max_failures then
            update private.invite_code_attempts a
            set failures = 0, first_failure_at = null, locked_until = now() + lock_out
            where a.user_id = caller;
        end if;
        return;
    end if;

    if found_list.owner_id <> caller then
        insert into public.list_members (list_id, user_id) values (found_list.id, caller)
        on conflict (list_id, user_id) do nothing;
        added := found;
    end if;
    return query select found_list.id, found_list.name, found_list.owner_id, found_list.position,
                        found_list.invite_code, found_list.created_at, found_list.updated_at,
                        added;
end
$$;

revoke all on function public.join_list_by_invite_code(text) from public, anon;
grant execute on function public.join_list_by_invite_code(text) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Who added and who ticked an item is the server's to say: a new item was added by the caller,
-- and an item ticked by a request was ticked by its caller. The sync client uploads a new row
-- as an upsert of the whole row, so an upsert of an existing item is judged as the update it
-- turns into: the adder stays, and the ticker stays unless the request ticks the item itself.
-- Requests without a user (the server's own work) keep the values they carry.

create function private.stamp_item_people() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    caller constant uuid := auth.uid();
begin
    if caller is null then
        return new;
    end if;
    if tg_op = 'INSERT' then
        -- An upsert onto an existing row: its update decides (see below).
        if exists (select 1 from public.items i where i.id = new.id) then
            return new;
        end if;
        new.added_by := caller;
        new.checked_by := case when new.is_checked then caller end;
        return new;
    end if;
    new.added_by := old.added_by;
    if not new.is_checked then
        new.checked_by := null;
    elsif not old.is_checked or new.checked_by is distinct from old.checked_by then
        new.checked_by := caller;
    end if;
    return new;
end
$$;

create trigger items_stamp_people
    before insert or update on public.items
    for each row execute function private.stamp_item_people();

-- ---------------------------------------------------------------------------------------------
-- A profile's e-mail is its account's: set from it, following it when it changes, and not
-- writable through the API.

create function private.profile_email_from_account() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    new.email := (select u.email from auth.users u where u.id = new.id);
    return new;
end
$$;

create trigger profiles_email_from_account
    before insert or update of email on public.profiles
    for each row execute function private.profile_email_from_account();

create function private.account_email_to_profile() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    update public.profiles set email = new.email where id = new.id;
    return null;
end
$$;

create trigger on_auth_user_email_changed
    after update of email on auth.users
    for each row when (old.email is distinct from new.email)
    execute function private.account_email_to_profile();

-- The push token is read by its owner only, through this function; fellow members see the
-- other columns of a profile.
create function public.my_push_token() returns text
language sql stable security definer set search_path = '' as $$
    select p.fcm_token from public.profiles p where p.id = auth.uid()
$$;

revoke all on function public.my_push_token() from public, anon;
grant execute on function public.my_push_token() to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Row-level security and privileges. A hosted project grants every API role everything on new
-- tables by default (truncate included, which row-level security does not cover): take it all
-- back and grant exactly what the policies below are written for.

alter table public.profiles enable row level security;
alter table public.lists enable row level security;
alter table public.list_members enable row level security;
alter table public.items enable row level security;

revoke all on public.profiles, public.lists, public.list_members, public.items
    from public, anon, authenticated;
grant select (id, email, display_name, avatar_url, color, created_at, updated_at)
    on public.profiles to authenticated;
grant insert (id, display_name, avatar_url, color, fcm_token, created_at, updated_at),
      update (display_name, avatar_url, color, fcm_token, updated_at)
    on public.profiles to authenticated;
grant select, insert, update, delete on public.lists, public.items to authenticated;
-- Memberships are made by join_list_by_invite_code only; a user may end their own.
grant select, delete on public.list_members to authenticated;

-- profiles: one's own, and those of the people one shares a list with.
create policy profiles_select on public.profiles for select to authenticated
    using (id = (select auth.uid()) or id in (select private.fellow_user_ids()));
create policy profiles_insert on public.profiles for insert to authenticated
    with check (id = (select auth.uid()));
create policy profiles_update on public.profiles for update to authenticated
    using (id = (select auth.uid())) with check (id = (select auth.uid()));

-- lists: owners and members read; only the owner creates, renames, reorders and deletes.
create policy lists_select on public.lists for select to authenticated
    using (owner_id = (select auth.uid()) or id in (select private.joined_list_ids()));
create policy lists_insert on public.lists for insert to authenticated
    with check (owner_id = (select auth.uid()));
create policy lists_update on public.lists for update to authenticated
    using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));
create policy lists_delete on public.lists for delete to authenticated
    using (owner_id = (select auth.uid()));

-- list_members: everyone on a list sees its memberships; a user removes only their own
-- (removing others' happens only through the cascade when the owner deletes the list).
create policy list_members_select on public.list_members for select to authenticated
    using (user_id = (select auth.uid()) or list_id in (select private.accessible_list_ids()));
create policy list_members_delete on public.list_members for delete to authenticated
    using (user_id = (select auth.uid()));

-- items: owners and members of the list read and change them.
create policy items_select on public.items for select to authenticated
    using (list_id in (select private.accessible_list_ids()));
create policy items_insert on public.items for insert to authenticated
    with check (list_id in (select private.accessible_list_ids()));
create policy items_update on public.items for update to authenticated
    using (list_id in (select private.accessible_list_ids()))
    with check (list_id in (select private.accessible_list_ids()));
create policy items_delete on public.items for delete to authenticated
    using (list_id in (select private.accessible_list_ids()));
