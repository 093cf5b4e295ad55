import type { Aspect } from "../../engine/projects";

export const ASPECTS: readonly Aspect[] = ["9:16", "16:9", "1:1"];

export function AspectSelect({ value, onChange, id }: { value: Aspect; onChange: (a: Aspect) => void; id?: string }) {
  return (
    <select
      id={id}
      className="select"
      aria-label="Aspect"
      value={value}
      onChange={(e) => onChange(e.target.value as Aspect)}
    >
      {ASPECTS.map((a) => (
        <option key={a} value={a}>
          {a}
        </option>
      ))}
    </select>
  );
}
