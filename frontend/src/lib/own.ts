// Lookups keyed by text from outside the page (tool names, media ids, file names, types): only a
// table's own members answer, never a member every object inherits ("toString", "constructor",
// "__proto__"), which would pass for an entry and break whoever reads it.

/** The table's own entry for `key`, or undefined. */
export function own<T>(table: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

/** An empty table to fill under outside keys: "__proto__" is an ordinary key in it. */
export function ownTable<T>(): Record<string, T> {
  return Object.create(null) as Record<string, T>;
}
