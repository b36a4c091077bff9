// Sorts a file of numbers, one per line, with Polars: the peer's whole
// process, from start to the sorted file on disk. readCSV takes a path only
// when its name ends in .csv or .tsv, so the caller links the data file
// under such a name. Polars uses all cores (POLARS_MAX_THREADS to limit).
// Usage: node polars_sort.mjs INPUT.csv OUTPUT
import pl from 'nodejs-polars';

const [input, output] = process.argv.slice(2);
const frame = pl.readCSV(input, {
  hasHeader: false,
  sep: '|',
  dtypes: { column_1: pl.Float64 },
});
frame.sort('column_1').writeCSV(output, { includeHeader: false });
