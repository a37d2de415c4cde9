// Text limits of a concept, in UTF-16 units of the text as given.
export const TERM_MAX = 200;
export const SHORT_MAX = 500;
export const LONG_MAX = 4000;

// A field left with nothing but white space is refused, each with its own message.
export const EMPTY_FIELD = {
	term: 'Term cannot be empty',
	short: 'Short definition cannot be empty',
	long: 'Long definition cannot be empty'
} as const;
