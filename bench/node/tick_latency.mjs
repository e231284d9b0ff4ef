// A tick written over REST by one user until the official PowerSync Node client of another
// member of the list sees it, for comparison with our own client (bench/sync_e2e_bench runs
// it). Needs @powersync/node installed in the folder this script is copied into (ES modules
// ignore NODE_PATH) and the environment: SUPABASE_URL, SYNC_URL, ANON_KEY, WRITER_TOKEN,
// READER_TOKEN, ITEM_IDS (comma separated ids of items of the shared list), WRITES. Prints one
// line "@@ sample <ms>" per write, then "@@ done".
import { connectAs, millisecondsSince, now, openDatabase, removeFolder, requireEnv, rest,
  temporaryFolder } from './brelo_node_bench.mjs';

const env = requireEnv('SUPABASE_URL', 'SYNC_URL', 'ANON_KEY', 'WRITER_TOKEN', 'READER_TOKEN',
  'ITEM_IDS');
const ids = env.ITEM_IDS.split(',');
const writes = Number(process.env.WRITES || 100);

const folder = temporaryFolder('tick');
const db = openDatabase(folder);

function patch(id, checked) {
  return rest(env.SUPABASE_URL, env.ANON_KEY, env.WRITER_TOKEN, 'PATCH', `items?id=eq.${id}`,
    { is_checked: checked, updated_at: new Date().toISOString().slice(0, 23) }, 'return=minimal');
}

try {
  await connectAs(db, env.SYNC_URL, env.READER_TOKEN);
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
    const start = now();
    const seen = new Promise((resolve) => {
      onChange = () => { if (state.get(id) === wanted) resolve(); };
    });
    await patch(id, wanted === 1);
    await seen;
    console.log(`@@ sample ${millisecondsSince(start).toFixed(3)}`);
  }
  console.log('@@ done');
  await db.disconnect();
  void watcher;
} finally {
  await db.close();
  removeFolder(folder);
}
