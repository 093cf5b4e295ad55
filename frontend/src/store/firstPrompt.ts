// What the user typed in the picker before a project existed; the new project's chat takes it
// once.
let firstPrompt: string | null = null;

export function setFirstPrompt(text: string): void {
  const trimmed = text.trim();
  firstPrompt = trimmed === "" ? null : trimmed;
}

export function takeFirstPrompt(): string | null {
  const text = firstPrompt;
  firstPrompt = null;
  return text;
}
