import type { HandleClientError } from '@sveltejs/kit';

// Unexpected errors are logged; returning nothing lets the router show its generic message for the status.
export const handleError: HandleClientError = ({ error }) => {
	console.error(error);
};
