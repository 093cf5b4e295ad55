// The one confirmation every destructive action asks through. It resolves true only on an
// explicit yes; closing the question any other way is a no.
import { askConfirm } from "../store/dialogs";
import { BRAND } from "./brand";

export function confirmDestructive(message: string, title: string = BRAND.displayName): Promise<boolean> {
  return askConfirm({ title, message, confirmLabel: "Yes", danger: true }).catch(() => false);
}
