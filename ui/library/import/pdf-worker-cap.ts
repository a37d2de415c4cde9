// Runs before pdf.js's worker code (see pdf-worker.ts).
import { capByteArrays } from './byte-cap';

capByteArrays(globalThis as unknown as { Uint8Array: Uint8ArrayConstructor });
