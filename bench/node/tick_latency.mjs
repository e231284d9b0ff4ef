// A tick written over REST by one user until the official PowerSync Node client of another
// member of the list sees it, for comparison with our own client (bench/sync_e2e_bench runs
// it). Needs @powersync/node installed in the folder this script is copied into (ES modules
// ignore NODE_PATH) and the environment: SUPABASE_URL, SYNC_URL, ANON_KEY, WRITER_TOKEN,
// READER_TOKEN, ITEM_IDS (comma separated ids of items of the shared list), WRITES. Prints one
// line "@@ sample <ms>" per write, then "@@ done".
import { PowerSyncDatabase, Schema, Table, column } from '@powersync/node';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const env = process.env;
for (const name of ['SUPABASE_URL', 'SYNC_URL', 'ANON_KEY', 'WRITER_TOKEN', 'READER_TOKEN', 'ITEM_IDS']) {
  if (!env[name]) {
    console.error(`${name} must be set`);
    process.exit(2);
  }
}
const ids = env.ITEM_IDS.split(',');
const writes = Number(env.WRITES || 100);

const schema = new Schema({
  lists: new Table({ name: column.text, owner_id: column.text, position: column.integer,
    invite_code: column.text, created_at: column.text, updated_at: column.text }),
  list_members: new Table({ list_id: column.text, user_id: column.text, created_at: column.text }),
  items: new Table({ list_id: column.text, name: column.text, quantity: column.integer,
    unit: column.text, added_by: column.text, checked_by: column.text, position: column.integer,
    is_checked: column.integer, checked_at: column.text, created_at: column.text,
    updated_at: column.text }),
});

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brelo-node-tick-'));
const db = new PowerSyncDatabase({ schema, database: { dbFilename: 'tick.db', dbLocation: folder } });
const connector = {
  fetchCredentials: async () => ({ endpoint: env.SYNC_URL, token: env.READER_TOKEN }),
  uploadData: async () => {},
};

async function patch(id, checked) {
  const response = await fetch(`${env.SUPABASE_URL}/rest/v1/items?id=eq.${id}`, {
    method: 'PATCH',
    headers: { 'Content-Type': 'application/json', apikey: env.ANON_KEY,
      Authorization: `Bearer ${env.WRITER_TOKEN}`, Prefer: 'return=minimal' },
    body: JSON.stringify({ is_checked: checked, updated_at: new Date().toISOString().slice(0, 23) }),
  });
  if (!response.ok) throw new Error(`PATCH ${id}: ${response.status} ${await response.text()}`);
}

try {
  await db.connect(connector, {});
  await db.waitForFirstSync();
  // Ticks are seen through a watched query of the items, as a screen would see them.
  let onChange = () => {};
  const state = new Map();
  const watcher = (async () => {
    for await (const result of db.watch('SELECT id, is_checked FROM items')) {
      for (const row of result.rows._array) state.set(row.id, row.is_checked);
      onChange();
    }
  })();
  while (state.size < ids.length) await new Promise((resolve) => { onChange = resolve; });
  for (let i = 0; i < writes; i++) {
    const id = ids[i % ids.length];
    const wanted = state.get(id) ? 0 : 1;
    const start = process.hrtime.bigint();
    const seen = new Promise((resolve) => {
      onChange = () => { if (state.get(id) === wanted) resolve(); };
    });
    await patch(id, wanted === 1);
    await seen;
    console.log(`@@ sample ${(Number(process.hrtime.bigint() - start) / 1e6).toFixed(3)}`);
  }
  console.log('@@ done');
  await db.disconnect();
  void watcher;
} finally {
  await db.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
