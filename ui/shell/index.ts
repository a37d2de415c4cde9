// The page side of the host: commands and events, the host's plugins, build-time settings and local storage.
export * from './core';
export * from './storage';
export * from './keys';
export { settings, type Settings } from './settings';
export * as deepLink from './deep-link';
export * as dialog from './dialog';
export * as fs from './fs';
export * as opener from './opener';
export { openWebLink } from './web-link';
export * as appProcess from './process';
export * as updater from './updater';
export {
	AnswerTooLarge,
	BODY_CAP,
	ERROR_BODY_CAP,
	fetchWithin,
	readCapped,
	RequestTimeout,
	type Caps,
	type Reply
} from './fetch-within';
