// The two pieces every delta from the engine is made of (its lib/json_delta.h writes them): an
// object's changed members, and a list written as runs of unchanged old entries between the
// entries that changed. Unchanged entries come back as the very objects held before.

export interface ObjectDelta {
  keys: Record<string, unknown>;
  drop: string[];
}

/** A list item: an entry as it now is, or [a, b] for the old list's entries a..b-1. */
export type ListItem<T> = T | [number, number];

export function withObjectDelta<T extends object>(before: T, delta: ObjectDelta): T {
  const next = { ...before } as Record<string, unknown>;
  for (const key of delta.drop) delete next[key];
  Object.assign(next, delta.keys);
  return next as T;
}

/** The new list; throws `refusal` when a run names entries `old` lacks. */
export function listFromItems<T>(old: readonly T[], items: readonly ListItem<T>[], refusal: string): T[] {
  const out: T[] = [];
  for (const item of items) {
    if (!Array.isArray(item)) {
      out.push(item as T);
      continue;
    }
    const [a, b] = item as [number, number];
    if (!Number.isInteger(a) || !Number.isInteger(b) || a < 0 || b > old.length || a > b) throw new Error(refusal);
    for (let i = a; i < b; i++) out.push(old[i]!);
  }
  return out;
}
