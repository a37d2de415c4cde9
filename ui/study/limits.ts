// Text limits of a concept, in UTF-16 units of the text as given.
export const TERM_MAX = 200;
export const SHORT_MAX = 500;
export const LONG_MAX = 4000;
