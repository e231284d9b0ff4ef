-- The auth service's own state: sign-in flows waiting for their code exchange, sessions and
-- their rotating refresh tokens. Only the server's privileged connection touches these tables.
-- Codes and refresh tokens are stored as SHA-256 hashes (base64url), never in the clear.

create table auth.flow_state (
    auth_code_hash text primary key,
    user_id uuid not null references auth.users (id) on delete cascade,
    code_challenge text not null,
    code_challenge_method text not null,
    provider text not null default 'google',
    created_at timestamptz not null default now()
);

create table auth.sessions (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null references auth.users (id) on delete cascade,
    created_at timestamptz not null default now(),
    refreshed_at timestamptz,
    revoked boolean not null default false
);
create index sessions_user_id_idx on auth.sessions (user_id);

create table auth.refresh_tokens (
    token_hash text primary key,
    session_id uuid not null references auth.sessions (id) on delete cascade,
    user_id uuid not null references auth.users (id) on delete cascade,
    parent_hash text,
    revoked boolean not null default false,
    -- When the token was exchanged for its successor, and that successor sealed with a key
    -- only this token yields: within the reuse window a token presented again (a lost answer,
    -- two refreshes racing) is answered with the session's current token, found by unsealing
    -- the chain from it, without any token being stored in the clear.
    revoked_at timestamptz,
    child_sealed text,
    created_at timestamptz not null default now()
);
create index refresh_tokens_session_id_idx on auth.refresh_tokens (session_id);

revoke all on auth.flow_state, auth.sessions, auth.refresh_tokens from public;
