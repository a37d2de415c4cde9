// A stored `pdf_url` is either a storage key ("papers/<id>.pdf") or, for the built-in sample, a path of the
// interface's own assets. Only a single leading "/" qualifies: "//host/..." would be a network address.
export function isBuiltinAssetPath(value: string | null | undefined): boolean {
	return typeof value === 'string' && value.length > 1 && value[0] === '/' && value[1] !== '/' && value[1] !== '\\';
}
