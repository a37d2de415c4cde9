// A cap on the byte arrays one realm may make. pdf.js grows a decoded stream in one byte array that doubles
// as it fills, so a small compressed stream can ask for gigabytes; under the cap that allocation fails, pdf.js
// drops the rest of that stream (as for any broken stream) and shows what it read before it.

/** Largest byte array pdf.js's worker makes: room for any real page's content or image. */
export const MAX_BYTE_ARRAY = 1 << 27;

export function capByteArrays(scope: { Uint8Array: Uint8ArrayConstructor }, limit: number = MAX_BYTE_ARRAY): void {
	const Original = scope.Uint8Array;
	const capped: Uint8ArrayConstructor = new Proxy(Original, {
		construct(target, args, newTarget) {
			if (typeof args[0] === 'number' && args[0] > limit) {
				throw new RangeError(`stream too large (over ${limit / (1 << 20)} MiB decoded)`);
			}
			return Reflect.construct(target, args, newTarget === capped ? target : newTarget);
		}
	});
	scope.Uint8Array = capped;
}
