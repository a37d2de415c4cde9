import { fetchMe, getToken } from '$lib/account';
import type { PageLoad } from './$types';

export const load: PageLoad = async () => ({ me: await fetchMe(), signedIn: getToken() !== null });
