// STAND-IN for the story section and the style, camera and shot pickers of the right panel;
// the story task replaces them, same component names.
export function StorySection() {
  return <div className="p-4 text-sm font-medium">故事</div>;
}

export function PresetPickers() {
  return null;
}
