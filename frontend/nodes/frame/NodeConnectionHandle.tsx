// One connection handle on the middle of a node edge: a press on it (or in its half-disc
// zone) starts an edge. Around it a magnetic ball follows the pointer, charges while the
// pointer rests and bursts into particles; the ball is feedback only.
import { motion, useMotionValue, useSpring } from 'framer-motion';
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type MutableRefObject } from 'react';
import {
  ballOffset,
  burstParticles,
  chargeScale,
  defaultBallSize,
  defaultHitRadius,
  handleButtonSize,
  hitAreaExtent,
  zoneOffset,
  type BurstParticle,
  type HandleSide,
} from './handleGeometry';

interface NodeConnectionHandleProps {
  side: HandleSide;
  onConnectStart: () => void;
  onConnectEnd: () => void;
  isVisible: boolean;
  isLight: boolean;
  scale: number;
  nodeBoxRef: MutableRefObject<HTMLElement | null>;
  hitRadius?: number;
  ballSize?: number;
}

const offsetSpring = { damping: 28, stiffness: 900, mass: 0.18 };
const scaleSpring = { damping: 22, stiffness: 900, mass: 0.18 };
const leaveDelayMs = 140;

interface Burst {
  number: number;
  origin: { x: number; y: number };
  particles: BurstParticle[];
}

export function NodeConnectionHandle(props: NodeConnectionHandleProps) {
  const { side, isVisible, isLight, nodeBoxRef } = props;
  const hitRadius = props.hitRadius ?? defaultHitRadius;
  const ballSize = props.ballSize ?? defaultBallSize;
  const zoom = props.scale > 0 ? props.scale : 1;
  const colour = isLight ? '#1a1a1a' : '#ffffff';
  const latest = useRef(props);
  latest.current = props;

  const offsetX = useSpring(0, offsetSpring);
  const offsetY = useSpring(0, offsetSpring);
  const ballScale = useSpring(0.3, scaleSpring);
  const opacity = useMotionValue(0);

  const [attached, setAttached] = useState(false);
  const [detaching, setDetaching] = useState(false);
  const [bursting, setBursting] = useState(false);
  const [burst, setBurst] = useState<Burst | null>(null);
  const attachedRef = useRef(false);
  const detachingRef = useRef(false);
  const burstingRef = useRef(false);
  const insideRef = useRef(false);
  const chargeStartRef = useRef<number | null>(null);
  const lastOffsetRef = useRef({ x: 0, y: 0 });
  const burstNumberRef = useRef(0);
  const hideTimer = useRef<number | null>(null);
  const burstTimer = useRef<number | null>(null);
  const frames = useRef(new Set<number>());
  const mounted = useRef(true);

  const setAttachedBoth = (v: boolean) => {
    attachedRef.current = v;
    setAttached(v);
  };
  const setDetachingBoth = (v: boolean) => {
    detachingRef.current = v;
    setDetaching(v);
  };
  const setBurstingBoth = (v: boolean) => {
    burstingRef.current = v;
    setBursting(v);
  };
  const nextFrame = (run: () => void) => {
    const id = requestAnimationFrame(() => {
      frames.current.delete(id);
      if (mounted.current) run();
    });
    frames.current.add(id);
  };
  const clearTimer = (timer: MutableRefObject<number | null>) => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };
  const toAnchor = (jump: boolean) => {
    if (jump) {
      offsetX.jump(0);
      offsetY.jump(0);
      ballScale.jump(0.1);
    } else {
      offsetX.set(0);
      offsetY.set(0);
      ballScale.set(0.1);
    }
  };

  const reset = useCallback(() => {
    clearTimer(hideTimer);
    clearTimer(burstTimer);
    for (const id of frames.current) cancelAnimationFrame(id);
    frames.current.clear();
    insideRef.current = false;
    chargeStartRef.current = null;
    setAttachedBoth(false);
    setDetachingBoth(false);
    setBurstingBoth(false);
    setBurst(null);
    toAnchor(true);
    opacity.set(0);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a reset on release: opacity is a motion value and toAnchor reads refs
  }, []);

  const leave = () => {
    insideRef.current = false;
    if (burstingRef.current) {
      clearTimer(burstTimer);
      setBurstingBoth(false);
      return;
    }
    setAttachedBoth(false);
    setDetachingBoth(true);
    setBurst(null);
    toAnchor(false);
    chargeStartRef.current = null;
    clearTimer(hideTimer);
    hideTimer.current = window.setTimeout(() => {
      hideTimer.current = null;
      if (!mounted.current) return;
      opacity.set(0);
      setDetachingBoth(false);
    }, leaveDelayMs);
  };

  const offsetOf = (e: { clientX: number; clientY: number }) => {
    const box = nodeBoxRef.current?.getBoundingClientRect();
    if (!box) return null;
    return zoneOffset(side, box, { x: e.clientX, y: e.clientY }, hitRadius);
  };

  const onMove = (e: ReactMouseEvent) => {
    if (burstingRef.current) return;
    const hit = offsetOf(e);
    if (!hit) return leave();
    clearTimer(hideTimer);
    insideRef.current = true;
    const offset = ballOffset(side, hit.dx, hit.dy, hitRadius);
    lastOffsetRef.current = offset;
    if (detachingRef.current) {
      setDetachingBoth(false);
      opacity.set(1);
    }
    if (!attachedRef.current) {
      setAttachedBoth(true);
      opacity.set(1);
      toAnchor(true);
      chargeStartRef.current = performance.now();
      nextFrame(() => {
        ballScale.set(0.7);
        offsetX.set(lastOffsetRef.current.x);
        offsetY.set(lastOffsetRef.current.y);
      });
    } else {
      offsetX.set(offset.x);
      offsetY.set(offset.y);
    }
  };

  const startBurst = () => {
    setBurstingBoth(true);
    setDetachingBoth(true);
    chargeStartRef.current = null;
    const origin = { x: offsetX.get(), y: offsetY.get() };
    opacity.set(0);
    toAnchor(true);
    burstNumberRef.current += 1;
    const particles = burstParticles(burstNumberRef.current);
    setBurst({ number: burstNumberRef.current, origin, particles });
    const longest = Math.max(...particles.map((p) => p.duration));
    clearTimer(burstTimer);
    burstTimer.current = window.setTimeout(() => {
      burstTimer.current = null;
      if (!mounted.current || !insideRef.current) return;
      setBurst(null);
      setBurstingBoth(false);
      setDetachingBoth(false);
      opacity.set(1);
      toAnchor(true);
      nextFrame(() => {
        setAttachedBoth(true);
        ballScale.set(0.7);
        offsetX.set(lastOffsetRef.current.x);
        offsetY.set(lastOffsetRef.current.y);
        chargeStartRef.current = performance.now();
      });
    }, longest * 1000 + 60);
  };

  // The charge runs on animation frames while the ball follows the pointer.
  useEffect(() => {
    if (!attached || detaching || bursting) return;
    let id = 0;
    const tick = () => {
      if (chargeStartRef.current === null) chargeStartRef.current = performance.now();
      else {
        const value = chargeScale((performance.now() - chargeStartRef.current) / 1000);
        ballScale.set(value);
        if (value >= 1.5) return startBurst();
      }
      id = requestAnimationFrame(tick);
    };
    id = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(id);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the spring loop restarts on a phase change only; ballScale is a motion value, startBurst reads refs
  }, [attached, detaching, bursting]);

  useEffect(() => {
    mounted.current = true;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && reset();
    window.addEventListener('mouseup', reset, true);
    window.addEventListener('blur', reset);
    document.addEventListener('pointercancel', reset, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      mounted.current = false;
      window.removeEventListener('mouseup', reset, true);
      window.removeEventListener('blur', reset);
      document.removeEventListener('pointercancel', reset, true);
      window.removeEventListener('keydown', onKey, true);
      clearTimer(hideTimer);
      clearTimer(burstTimer);
      // eslint-disable-next-line react-hooks/exhaustive-deps -- frames holds one Set for the handle's life, not an element
      for (const id of frames.current) cancelAnimationFrame(id);
      frames.current.clear();
    };
  }, [reset]);

  const start = (e: ReactMouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
    latest.current.onConnectStart();
  };
  const end = (e: ReactMouseEvent) => {
    e.stopPropagation();
    reset();
    latest.current.onConnectEnd();
  };
  const extent = hitAreaExtent(hitRadius);
  const label = side === 'left' ? '节点左侧连接点' : '节点右侧连接点';
  const half = handleButtonSize / 2;

  return (
    <div
      data-node-interaction="connection-handle"
      className="absolute"
      style={{
        top: '50%',
        left: side === 'left' ? 0 : '100%',
        width: 0,
        height: 0,
        zIndex: 25,
        opacity: isVisible ? 1 : 0,
        transition: 'opacity 150ms',
        pointerEvents: isVisible ? 'auto' : 'none',
        transform: `scale(${1 / zoom})`,
        transformOrigin: side === 'left' ? 'left center' : 'right center',
      }}
      onMouseMove={onMove}
      onMouseLeave={leave}
    >
      <div
        data-node-interaction="connection-handle-hit-area"
        className="absolute"
        style={{ top: -extent, height: extent * 2, width: extent, [side === 'left' ? 'right' : 'left']: 0, zIndex: 25, cursor: 'crosshair' }}
        onMouseDown={(e) => {
          if (e.button !== 0 || !offsetOf(e)) return;
          start(e);
        }}
        onMouseUp={end}
      />
      {burst
        ? burst.particles.map((p) => (
            <motion.span
              key={p.id}
              aria-hidden
              className="pointer-events-none absolute rounded-full"
              style={{ left: -p.size / 2, top: -p.size / 2, width: p.size, height: p.size, background: colour, zIndex: 40 }}
              initial={{ x: burst.origin.x, y: burst.origin.y, opacity: 1, scale: 1 }}
              animate={{
                x: [burst.origin.x, burst.origin.x + p.dx, 0],
                y: [burst.origin.y, burst.origin.y + p.dy, 0],
                opacity: [1, 1, 0],
                scale: [1, 1, 0.2],
              }}
              transition={{ duration: p.duration, times: [0, 0.62, 1], ease: 'easeInOut' }}
            />
          ))
        : null}
      <motion.span
        aria-hidden
        data-testid={`canvas-node-handle-ball-${side}`}
        className="pointer-events-none absolute rounded-full"
        style={{ left: -ballSize / 2, top: -ballSize / 2, width: ballSize, height: ballSize, background: colour, zIndex: 50, x: offsetX, y: offsetY, scale: ballScale, opacity }}
      />
      <button
        type="button"
        aria-label={label}
        title={label}
        data-testid={`canvas-node-handle-${side}`}
        data-node-interaction="connection-handle-button"
        className="absolute rounded-full bg-transparent p-0"
        style={{ left: -half, top: -half, width: handleButtonSize, height: handleButtonSize, zIndex: 60, cursor: 'crosshair', border: 0 }}
        onMouseDown={(e) => {
          if (e.button !== 0) return;
          reset();
          opacity.set(1);
          start(e);
        }}
        onMouseUp={end}
      />
    </div>
  );
}
