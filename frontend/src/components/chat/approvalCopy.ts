// The words of an approval: what the assistant wants to do, why it asks, and the approve button.
// The sets mirror the engine's: paid calls, calls that fetch outside content, and deletions.
import { own } from "../../lib/own";

export const PAID_TOOLS = new Set([
  "generate_image", "generate_video", "generate_voiceover", "generate_music", "video_ask",
  "video_find_moment", "image_ask", "vision_describe", "find_content", "extract_style",
]);
export const EXTERNAL_FETCH_TOOLS = new Set(["download_video", "get_page_image"]);

// Arguments are read as the tools read them: texts trimmed, so " delete" is a delete and a path of
// blanks is no path.
const trimmedText = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

// An import from an address pulls outside content in like a download; from a path or bytes it
// does not.
export function fetchesByAddress(name: string, args: Record<string, unknown>): boolean {
  if (EXTERNAL_FETCH_TOOLS.has(name)) return true;
  const source = args.source as Record<string, unknown> | undefined;
  return name === "import_media" && typeof source === "object" && source !== null &&
    trimmedText(source.path) === "" && trimmedText(source.url) !== "";
}

export function isDestructive(name: string, args: Record<string, unknown>): boolean {
  if (name !== "library_op") return false;
  const action = trimmedText(args.action);
  return action === "delete" || (action === "delete_folder" && args.force === true);
}

const ACTIONS: Record<string, string> = {
  generate_image: "Generate an image",
  generate_video: "Generate a video",
  generate_voiceover: "Generate a voiceover",
  generate_music: "Generate music",
  video_ask: "Watch a video and answer a question about it",
  video_find_moment: "Search a video for a moment",
  image_ask: "Look at an image and answer a question about it",
  vision_describe: "Describe what is on screen",
  find_content: "Search your footage for matching content",
  extract_style: "Analyse your reference clips to learn their style",
  download_video: "Download a video from the internet",
  get_page_image: "Open a web page and capture it",
  import_media: "Import media from the internet",
  library_op: "Delete media from your library",
};

export interface ApprovalWording {
  action: string;
  because: string;
  approveLabel: string;
  subject: string | null;
}

const SUBJECT_KEYS = ["url", "prompt", "query", "question", "media_ref", "name", "text"];

export function approvalSubject(args: Record<string, unknown>): string | null {
  for (const k of SUBJECT_KEYS) {
    const v = args[k];
    if (typeof v === "string" && v.trim() !== "") return v.trim();
  }
  return null;
}

export function describeApproval(name: string, args: Record<string, unknown>): ApprovalWording | null {
  let because: string;
  let approveLabel = "Allow";
  if (isDestructive(name, args)) {
    because = "This removes the file and every clip using it. It can't be undone.";
    approveLabel = "Delete";
  } else if (PAID_TOOLS.has(name)) {
    because = "This spends your credits.";
  } else if (fetchesByAddress(name, args)) {
    because = "This pulls a file from the internet onto your computer.";
  } else {
    return null;
  }
  const source = args.source as Record<string, unknown> | undefined;
  const subject = name === "import_media" && typeof source?.url === "string" ? source.url.trim() : approvalSubject(args);
  return { action: own(ACTIONS, name) ?? name, because, approveLabel, subject };
}
