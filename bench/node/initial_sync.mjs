// Initial sync of an existing user's lists into an empty database with the official PowerSync
// Node client, for comparison with our own client (bench/sync_e2e_bench runs it).
// Needs @powersync/node installed in the folder this script is copied into, and SYNC_URL and
// SYNC_TOKEN in the environment; prints one line: "<rows> rows in <seconds> s".
import { connectAs, openDatabase, removeFolder, requireEnv, now, secondsSince,
  temporaryFolder } from './brelo_node_bench.mjs';

const { SYNC_URL: endpoint, SYNC_TOKEN: token } = requireEnv('SYNC_URL', 'SYNC_TOKEN');

const folder = temporaryFolder('sync');
const db = openDatabase(folder);
try {
  const start = now();
  await connectAs(db, endpoint, token);
  await db.waitForFirstSync();
  const seconds = secondsSince(start);
  const rows = (await db.get('SELECT count(*) AS n FROM items')).n;
  console.log(`${rows} rows in ${seconds.toFixed(3)} s`);
} finally {
  await db.disconnectAndClear().catch(() => {});
  await db.close();
  removeFolder(folder);
}
