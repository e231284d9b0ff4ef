// The official PowerSync Node client against the local backend's compacted sync log: a client
// that synced before compaction resumes, and a new one downloads from scratch, and both end up
// with exactly the rows the backend holds (the client only applies a checkpoint whose checksums
// match, so a wrong MOVE or CLEAR shows as a first sync that never completes).
//
// Needs @powersync/node installed in the folder this script is copied into (ES modules ignore
// NODE_PATH) and the environment: SUPABASE_URL, SYNC_URL, ANON_KEY, ADMIN_TOKEN. Prints one line
// per step and "ok" at the end; exits 1 on any mismatch.
import crypto from 'node:crypto';
import { call, connectAs, openDatabase, removeFolder, requireEnv, rest,
  temporaryFolder } from './brelo_node_bench.mjs';

const { SUPABASE_URL: api, SYNC_URL: sync, ANON_KEY: anonKey, ADMIN_TOKEN: adminToken } =
  requireEnv('SUPABASE_URL', 'SYNC_URL', 'ANON_KEY', 'ADMIN_TOKEN');

const admin = (route, body = {}) => call('POST', `${api}/__admin/${route}`, body,
  { Authorization: `Bearer ${adminToken}` });
const restAs = (user, method, route, body, prefer) =>
  rest(api, anonKey, user.access_token, method, route, body, prefer);

async function synced(folder, user, label) {
  const db = openDatabase(folder);
  await connectAs(db, sync, user.access_token);
  const timeout = new Promise((_, reject) => setTimeout(
    () => reject(new Error(`${label}: no complete checkpoint in 60 s (checksums?)`)), 60000));
  await Promise.race([db.waitForFirstSync(), timeout]);
  // A checkpoint after the first: wait until the client has caught up with the backend.
  return db;
}

async function rowsOf(db) {
  return (await db.getAll('SELECT id, name FROM items ORDER BY id')).map((r) => `${r.id}=${r.name}`);
}

const owner = await admin('users', { email: `node-owner-${crypto.randomUUID()}@example.test`, name: 'Node Owner' });
const member = await admin('users', { email: `node-member-${crypto.randomUUID()}@example.test`, name: 'Node Member' });
const listId = crypto.randomUUID();
const [list] = await restAs(owner, 'POST', 'lists', { id: listId, name: 'Node check', owner_id: owner.user.id });
const ids = [];
for (let i = 0; i < 30; i++) {
  ids.push(crypto.randomUUID());
  await restAs(owner, 'POST', 'items', { id: ids[i], list_id: listId, name: `item ${i}`, position: i });
}
for (let round = 0; round < 3; round++) {
  for (const id of ids.slice(0, 10)) await restAs(owner, 'PATCH', `items?id=eq.${id}`, { name: `renamed ${round}` });
}
await restAs(member, 'POST', 'rpc/join_list_by_invite_code', { code: list.invite_code });

const oldFolder = temporaryFolder('old');
const newFolder = temporaryFolder('new');
let failed = false;
try {
  let db = await synced(oldFolder, member, 'before compaction');
  console.log(`before compaction: ${(await rowsOf(db)).length} items`);
  await db.disconnect();
  await db.close();

  for (const id of ids.slice(10, 25)) await restAs(owner, 'DELETE', `items?id=eq.${id}`, undefined);
  for (const id of ids.slice(0, 5)) await restAs(owner, 'PATCH', `items?id=eq.${id}`, { name: 'final' });
  // The list row rewritten too: the bucket then starts with a run that compaction makes a CLEAR.
  await restAs(owner, 'PATCH', `lists?id=eq.${listId}`, { name: 'Node check, renamed' });
  console.log(`compacted buckets: ${(await admin('compact')).compacted}`);
  const expected = (await restAs(owner, 'GET', `items?select=id,name&list_id=eq.${listId}&order=id`))
    .map((r) => `${r.id}=${r.name}`).sort();

  for (const [folder, label] of [[oldFolder, 'resumed client'], [newFolder, 'new client']]) {
    db = await synced(folder, member, label);
    // The resumed client's first sync was before: wait for its rows to reach the backend's.
    const deadline = Date.now() + 60000;
    let rows = await rowsOf(db);
    while (JSON.stringify(rows.sort()) !== JSON.stringify(expected) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      rows = await rowsOf(db);
    }
    const same = JSON.stringify(rows.sort()) === JSON.stringify(expected);
    console.log(`${label}: ${rows.length} items, ${same ? 'as on the backend' : 'DIFFERENT from the backend'}`);
    failed ||= !same;
    await db.disconnect();
    await db.close();
  }
} catch (error) {
  console.error(error.message);
  failed = true;
} finally {
  await restAs(owner, 'DELETE', `lists?id=eq.${listId}`, undefined).catch(() => {});
  removeFolder(oldFolder);
  removeFolder(newFolder);
}
console.log(failed ? 'FAILED' : 'ok');
process.exit(failed ? 1 : 0);
