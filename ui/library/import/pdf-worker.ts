// pdf.js's worker, with the byte-array cap in place before any of its code runs.
import './pdf-worker-cap';
import 'pdfjs-dist/build/pdf.worker.min.mjs';
