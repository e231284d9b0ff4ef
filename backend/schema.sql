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
-- Joining by code: an exact match ignoring case (no pattern, so no wildcard of any kind). It
-- reveals only the list whose code the caller typed, and creates nothing: the caller then
-- inserts their own membership.

create function public.join_list_by_invite_code(code text) returns setof public.lists
language sql stable security definer set search_path = '' as $$
    select l.*
    from public.lists l
    where auth.uid() is not null
      and upper(l.invite_code) = upper(join_list_by_invite_code.code)
$$;

revoke all on function public.join_list_by_invite_code(text) from public, anon;
grant execute on function public.join_list_by_invite_code(text) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Row-level security

alter table public.profiles enable row level security;
alter table public.lists enable row level security;
alter table public.list_members enable row level security;
alter table public.items enable row level security;

revoke all on public.profiles, public.lists, public.list_members, public.items from anon;
grant select, insert, update on public.profiles to authenticated;
grant select, insert, update, delete on public.lists, public.list_members, public.items
    to authenticated;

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

-- list_members: everyone on a list sees its memberships; a user adds and removes only their
-- own (removing others' happens only through the cascade when the owner deletes the list).
create policy list_members_select on public.list_members for select to authenticated
    using (user_id = (select auth.uid()) or list_id in (select private.accessible_list_ids()));
create policy list_members_insert on public.list_members for insert to authenticated
    with check (user_id = (select auth.uid()));
create policy list_members_update on public.list_members for update to authenticated
    using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()));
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
