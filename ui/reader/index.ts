// Reading a paper: the PDF viewer, highlights, notes and search.
export { OPEN_SEARCH_EVENT, readerPath } from './reader';
