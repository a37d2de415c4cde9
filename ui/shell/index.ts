export * from './core';
export { openUrl } from './opener';
