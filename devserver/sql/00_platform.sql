-- What a hosted Supabase project provides before any project schema is loaded: the API roles,
-- the auth schema with its users table, and the claim helpers that row-level security calls.
-- The local backend creates these itself so that backend/schema.sql loads here unchanged.

do $$
begin
    if not exists (select from pg_roles where rolname = 'anon') then
        create role anon nologin noinherit;
    end if;
    if not exists (select from pg_roles where rolname = 'authenticated') then
        create role authenticated nologin noinherit;
    end if;
    if not exists (select from pg_roles where rolname = 'service_role') then
        create role service_role nologin noinherit bypassrls;
    end if;
    -- The REST endpoint's login: it has no rights of its own and can only become one of the
    -- two API roles for a request (never service_role, never the owner of the schema).
    if not exists (select from pg_roles where rolname = 'authenticator') then
        create role authenticator login noinherit nosuperuser nocreatedb nocreaterole;
    end if;
end
$$;
grant anon, authenticated to authenticator;

create schema if not exists auth;
create schema if not exists extensions;
grant usage on schema auth to anon, authenticated, service_role;
grant usage on schema public to anon, authenticated, service_role;

create table auth.users (
    id uuid primary key default gen_random_uuid(),
    aud text not null default 'authenticated',
    role text not null default 'authenticated',
    email text,
    raw_app_meta_data jsonb not null default '{"provider": "google", "providers": ["google"]}',
    raw_user_meta_data jsonb not null default '{}',
    email_confirmed_at timestamptz,
    last_sign_in_at timestamptz,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    is_anonymous boolean not null default false
);
create unique index users_email_key on auth.users (lower(email)) where email is not null;

-- The claims of the request's access token, set by the API for each request's transaction.
create function auth.jwt() returns jsonb
language sql stable as $$
    select coalesce(nullif(current_setting('request.jwt.claims', true), '')::jsonb, '{}'::jsonb)
$$;

create function auth.uid() returns uuid
language sql stable as $$
    select nullif(coalesce(nullif(current_setting('request.jwt.claim.sub', true), ''),
                           auth.jwt() ->> 'sub'), '')::uuid
$$;

create function auth.role() returns text
language sql stable as $$
    select coalesce(nullif(current_setting('request.jwt.claim.role', true), ''),
                    auth.jwt() ->> 'role')
$$;

create function auth.email() returns text
language sql stable as $$
    select coalesce(nullif(current_setting('request.jwt.claim.email', true), ''),
                    auth.jwt() ->> 'email')
$$;

grant execute on function auth.jwt(), auth.uid(), auth.role(), auth.email()
    to anon, authenticated, service_role;
