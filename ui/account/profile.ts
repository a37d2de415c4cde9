// The signed-in account as the gateway knows it. Every failure reads as "unknown" (null); nothing is logged.
import { ERROR_BODY_CAP, fetchWithin, settings } from '$lib/shell';
import { getToken } from './token';

export interface AccountProfile {
	email?: string | null;
	name?: string | null;
}

/** A look-up that takes longer than this counts as no answer. */
export const PROFILE_LIMIT_MS = 10_000;
/** A larger profile answer counts as no answer. */
export const PROFILE_MAX_BYTES = ERROR_BODY_CAP;
/** Longest name or e-mail kept. */
export const PROFILE_FIELD_CHARS = 256;

// Never half a surrogate pair at the cut.
function cut(v: string): string {
	if (v.length <= PROFILE_FIELD_CHARS) return v;
	const end = /[\uD800-\uDBFF]/.test(v.charAt(PROFILE_FIELD_CHARS - 1)) ? PROFILE_FIELD_CHARS - 1 : PROFILE_FIELD_CHARS;
	return v.slice(0, end);
}

// Only the two fields shown are kept, and only as text: the answer is outside input.
function pick(body: unknown): AccountProfile | null {
	if (body === null || typeof body !== 'object' || Array.isArray(body)) return null;
	const o = body as Record<string, unknown>;
	const out: AccountProfile = {};
	for (const key of ['email', 'name'] as const) {
		const v = o[key];
		if (typeof v === 'string') out[key] = cut(v);
		else if (v === null) out[key] = v;
	}
	return out;
}

export async function fetchMe(limitMs = PROFILE_LIMIT_MS): Promise<AccountProfile | null> {
	const token = getToken();
	if (!token) return null;
	try {
		const r = await fetchWithin(
			settings.gatewayBaseUrl.replace(/\/+$/, '') + '/v1/me',
			{ method: 'POST', headers: { authorization: `Bearer ${token}` }, credentials: 'omit' },
			limitMs,
			undefined,
			{ maxBytes: PROFILE_MAX_BYTES }
		);
		return r.ok ? pick(JSON.parse(r.text)) : null;
	} catch {
		return null;
	}
}
