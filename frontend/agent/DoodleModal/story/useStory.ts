// STAND-IN for story text and shot planning: the story file handler, doing nothing yet. The
// story task replaces this file.
import type { PartContext } from '../frame/scope';

export interface StoryOps {
  /** A story file (.txt, .doc, .docx) chosen in the hidden input. */
  handleStoryFile: (file: File) => void;
}

export function useStory(_part: PartContext): StoryOps {
  return { handleStoryFile: () => undefined };
}
