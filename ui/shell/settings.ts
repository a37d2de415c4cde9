// Settings fixed at build time (config/settings.<flavour>.json).
export interface Settings {
	siteBaseUrl: string;
	gatewayBaseUrl: string;
	updateServerBaseUrl: string;
	supportEmail: string;
	contactEmail: string;
	localUserEmail: string;
	crossrefApiBaseUrl: string;
	arxivApiBaseUrl: string;
	openAlexApiBaseUrl: string;
	doiResolverBaseUrl: string;
	crossrefSearchSiteUrl: string;
	scholarlySearchBaseUrl: string;
	webFontBaseUrl: string;
	/** Test builds only: a shorter idle limit for AI streams, in milliseconds. */
	aiStreamIdleMs?: string;
}

declare const __LUMORA_SETTINGS__: Settings;

export const settings: Readonly<Settings> = Object.freeze({ ...__LUMORA_SETTINGS__ });
export default settings;
