// The current toast message, bottom right, above every dialog; clicks pass through.
import { createPortal } from 'react-dom';
import { motion } from 'framer-motion';

export interface ToastProps {
  message: string | null;
  isLight: boolean;
}

export function Toast({ message, isLight }: ToastProps) {
  if (!message || typeof document === 'undefined') return null;
  return createPortal(
    <motion.div
      role="status"
      data-testid="toast"
      initial={{ opacity: 0, y: 12 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.2 }}
      style={{
        position: 'fixed',
        right: 24,
        bottom: 24,
        zIndex: 99999,
        pointerEvents: 'none',
        maxWidth: 360,
        fontSize: 13,
        fontWeight: 500,
        textAlign: 'left',
        whiteSpace: 'pre-wrap',
        overflowWrap: 'anywhere',
        padding: '10px 14px',
        borderRadius: 12,
        boxShadow: '0 8px 24px rgba(0,0,0,0.18)',
        background: isLight ? '#333' : '#fff',
        color: isLight ? '#fff' : '#1a1a1a',
      }}
    >
      {message}
    </motion.div>,
    document.body,
  );
}
