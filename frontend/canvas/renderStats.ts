export * from '../core/renderStats';
