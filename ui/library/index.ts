// The library: the user's papers and folders, importing papers, and the built-in sample.
export { ensureSampleSeeded } from './first-run';
export { listFolders, listPaperSummaries } from './papers';
export { seedSamplePaper } from './sample';
