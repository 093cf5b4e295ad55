import type { ReactNode } from "react";
import { cn } from "../../lib/cn";

/** A message centred in the box it fills, in small grey text. */
export function Empty({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={cn("empty", className)}>{children}</div>;
}
