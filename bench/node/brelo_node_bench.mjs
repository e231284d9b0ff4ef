// What the scripts that run the official PowerSync Node client share: the environment they
// read, the client schema of the synced tables, a database in a folder of its own connected as a
// user, requests to the local backend, and timing. Copied beside each script into the folder
// that has @powersync/node installed (ES modules ignore NODE_PATH).
import { PowerSyncDatabase, Schema, Table, column } from '@powersync/node';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// The named environment variables by name; exits with status 2 naming the first one missing.
export function requireEnv(...names) {
  for (const name of names) {
    if (!process.env[name]) {
      console.error(`${name} must be set`);
      process.exit(2);
    }
  }
  return Object.fromEntries(names.map((name) => [name, process.env[name]]));
}

export const schema = new Schema({
  lists: new Table({ name: column.text, owner_id: column.text, position: column.integer,
    invite_code: column.text, created_at: column.text, updated_at: column.text }),
  list_members: new Table({ list_id: column.text, user_id: column.text, created_at: column.text }),
  items: new Table({ list_id: column.text, name: column.text, quantity: column.integer,
    unit: column.text, added_by: column.text, checked_by: column.text, position: column.integer,
    is_checked: column.integer, checked_at: column.text, created_at: column.text,
    updated_at: column.text }),
});

export function temporaryFolder(label) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `brelo-node-${label}-`));
}

export function removeFolder(folder) {
  fs.rmSync(folder, { recursive: true, force: true });
}

// The client's database in `folder`, not connected yet.
export function openDatabase(folder) {
  return new PowerSyncDatabase({ schema, database: { dbFilename: 'bench.db', dbLocation: folder } });
}

// Connects `db` to the sync service at `endpoint` as the user whose token is `token`; it
// uploads nothing.
export async function connectAs(db, endpoint, token) {
  await db.connect({ fetchCredentials: async () => ({ endpoint, token }), uploadData: async () => {} }, {});
}

// A request with a JSON body; answers the parsed answer (null when empty) and throws on a
// status other than 2xx.
export async function call(method, url, body, headers = {}) {
  const response = await fetch(url, { method, headers: { 'Content-Type': 'application/json', ...headers },
    body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${url}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

// The backend's REST interface at `api` as the user whose access token is `token`.
export function rest(api, anonKey, token, method, route, body, prefer = 'return=representation') {
  return call(method, `${api}/rest/v1/${route}`, body,
    { apikey: anonKey, Authorization: `Bearer ${token}`, Prefer: prefer });
}

export const now = () => process.hrtime.bigint();
export const millisecondsSince = (start) => Number(now() - start) / 1e6;
export const secondsSince = (start) => Number(now() - start) / 1e9;
