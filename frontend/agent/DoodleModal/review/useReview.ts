// STAND-IN for review mode: on and off only. The review task replaces this file with the
// real operations under the same names.
import type { PartContext } from '../frame/scope';

export interface ReviewOps {
  openReview: () => void;
  closeReview: () => void;
  toggleReview: () => void;
  removeFromReview: () => void;
  restoreToReview: () => void;
  stepReview: (step: -1 | 1) => void;
}

export function useReview({ s }: PartContext): ReviewOps {
  const noop = () => undefined;
  return {
    openReview: () => s.setIsReviewMode(true),
    closeReview: () => s.setIsReviewMode(false),
    toggleReview: () => s.setIsReviewMode((on) => !on),
    removeFromReview: noop,
    restoreToReview: noop,
    stepReview: noop,
  };
}
