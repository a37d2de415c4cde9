// Pieces of other areas that the app layout installs when it mounts (account wiring, global file drop).
// Each returns its clean-up, run when the layout unmounts.

export interface FrameContext {
	invalidateAll: () => Promise<void>;
}

export type FrameExtension = (ctx: FrameContext) => (() => void) | void;

const extensions: FrameExtension[] = [];

export function registerFrameExtension(ext: FrameExtension): void {
	extensions.push(ext);
}

export function installFrameExtensions(ctx: FrameContext): () => void {
	const cleanups = extensions.map((ext) => ext(ctx)).filter((c): c is () => void => typeof c === 'function');
	return () => {
		for (const c of cleanups) c();
	};
}
