// Sorts a file of numbers, one per line, with DuckDB: the peer's whole
// process, from start to the sorted file on disk.
// Usage: node duckdb_sort.mjs INPUT OUTPUT THREADS
import { DuckDBInstance } from '@duckdb/node-api';

const [input, output, threads] = process.argv.slice(2);
const quote = (path) => `'${path.replaceAll("'", "''")}'`;
const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const connection = await instance.connect();
await connection.run(
  `COPY (SELECT v FROM read_csv(${quote(input)}, header = false, delim = '|', ` +
    `columns = {'v': 'DOUBLE'}) ORDER BY 1) TO ${quote(output)} (HEADER false)`);
