// The 3d kind has no viewer yet: its body says so.
import { Box } from 'lucide-react';

export function ThreeDBody() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-1 opacity-70" style={{ contain: 'layout' }}>
      <Box size={26} aria-hidden />
      <span className="text-sm font-semibold">3D</span>
      <span className="text-xs">功能后续加入</span>
    </div>
  );
}
