// The board's two palettes; every colour of the board follows `isLight`.
export interface StoryboardTheme {
  backdrop: string;
  reviewBackdrop: string;
  /** Top bar and stage. */
  stage: string;
  /** Control groups in the bars. */
  group: string;
  chosen: string;
  chosenText: string;
  control: string;
  controlHover: string;
  popover: { background: string; border: string; text: string; menuText: string };
  palettePopover: { background: string; border: string; text: string };
  leftPanel: { background: string; border: string; text: string };
  rightPanel: { background: string; border: string; text: string };
  surfaceShadow: string;
  footer: { background: string; border: string };
  footerHidden: string;
  hint: { background: string; text: string };
  review: { background: string; text: string };
}

const light: StoryboardTheme = {
  backdrop: '#f5f5f4',
  reviewBackdrop: '#303030',
  stage: '#ececea',
  group: 'rgba(255,255,255,0.8)',
  chosen: '#242424',
  chosenText: '#ffffff',
  control: '#5f5f5f',
  controlHover: 'rgba(0,0,0,0.05)',
  popover: { background: '#ffffff', border: 'rgba(0,0,0,0.1)', text: '#333333', menuText: '#333333' },
  palettePopover: { background: '#151515', border: 'rgba(0,0,0,0.1)', text: '#ffffff' },
  leftPanel: { background: 'rgba(255,255,255,0.9)', border: 'rgba(0,0,0,0.1)', text: '#333333' },
  rightPanel: { background: 'rgba(255,255,255,0.92)', border: 'rgba(0,0,0,0.1)', text: '#333333' },
  surfaceShadow: '0 20px 60px rgba(0,0,0,0.12)',
  footer: { background: '#e6e6e3', border: '#d7d7d5' },
  footerHidden: '#f5f5f4',
  hint: { background: 'rgba(255,255,255,0.82)', text: '#666666' },
  review: { background: '#303030', text: '#ffffff' },
};

const dark: StoryboardTheme = {
  backdrop: '#0a0a0a',
  reviewBackdrop: '#303030',
  stage: '#303030',
  group: '#1f1f1f',
  chosen: 'rgba(255,255,255,0.14)',
  chosenText: '#ffffff',
  control: '#a0a0a0',
  controlHover: 'rgba(255,255,255,0.1)',
  popover: { background: '#1f1f1f', border: 'rgba(255,255,255,0.1)', text: '#d4d4d4', menuText: '#dddddd' },
  palettePopover: { background: '#151515', border: 'rgba(255,255,255,0.1)', text: '#ffffff' },
  leftPanel: { background: 'rgba(29,29,29,0.94)', border: 'rgba(255,255,255,0.1)', text: '#dddddd' },
  rightPanel: { background: 'rgba(29,29,29,0.94)', border: 'rgba(255,255,255,0.1)', text: '#dddddd' },
  surfaceShadow: '0 20px 80px rgba(0,0,0,0.55)',
  footer: { background: '#2b2b2b', border: 'rgba(255,255,255,0.1)' },
  footerHidden: '#303030',
  hint: { background: 'rgba(28,28,28,0.82)', text: '#aaaaaa' },
  review: { background: '#303030', text: '#ffffff' },
};

export const isLightTheme = (canvasTheme: unknown) => canvasTheme === 'light';

export const storyboardTheme = (isLight: boolean): StoryboardTheme => (isLight ? light : dark);
