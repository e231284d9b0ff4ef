// Initial sync of an existing user's lists into an empty database with the official PowerSync
// Node client, for comparison with our own client (bench/sync_e2e_bench runs it).
// Needs @powersync/node installed in the folder named by NODE_PATH; reads SYNC_URL and
// SYNC_TOKEN from the environment and prints one line: "<rows> rows in <seconds> s".
import { PowerSyncDatabase, Schema, Table, column } from '@powersync/node';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const endpoint = process.env.SYNC_URL;
const token = process.env.SYNC_TOKEN;
if (!endpoint || !token) {
  console.error('SYNC_URL and SYNC_TOKEN must be set');
  process.exit(2);
}

const schema = new Schema({
  lists: new Table({ name: column.text, owner_id: column.text, position: column.integer,
    invite_code: column.text, created_at: column.text, updated_at: column.text }),
  list_members: new Table({ list_id: column.text, user_id: column.text, created_at: column.text }),
  items: new Table({ list_id: column.text, name: column.text, quantity: column.integer,
    unit: column.text, added_by: column.text, checked_by: column.text, position: column.integer,
    is_checked: column.integer, checked_at: column.text, created_at: column.text,
    updated_at: column.text }),
});

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brelo-node-sync-'));
const db = new PowerSyncDatabase({ schema, database: { dbFilename: 'bench.db', dbLocation: folder } });
const connector = {
  fetchCredentials: async () => ({ endpoint, token }),
  uploadData: async () => {},
};
try {
  const start = process.hrtime.bigint();
  await db.connect(connector, {});
  await db.waitForFirstSync();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const rows = (await db.get('SELECT count(*) AS n FROM items')).n;
  console.log(`${rows} rows in ${seconds.toFixed(3)} s`);
} finally {
  await db.disconnectAndClear().catch(() => {});
  await db.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
