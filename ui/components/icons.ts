// Outline icons on a 24×24 grid; each entry is the SVG markup inside the <svg> element.
export const ICONS: Record<string, string> = {
	upload: '<path d="M12 16V4"/><path d="M7 9l5-5 5 5"/><path d="M4 20h16"/>',
	arrow: '<path d="M4 12h16"/><path d="M14 6l6 6-6 6"/>',
	spark:
		'<path d="M12 3v4"/><path d="M12 17v4"/><path d="M3 12h4"/><path d="M17 12h4"/><path d="M5.6 5.6l2.8 2.8"/><path d="M15.6 15.6l2.8 2.8"/><path d="M5.6 18.4l2.8-2.8"/><path d="M15.6 8.4l2.8-2.8"/>',
	stack: '<rect x="3" y="3" width="13" height="13" rx="2"/><rect x="8" y="8" width="13" height="13" rx="2"/>',
	check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
	book: '<path d="M12 6.5C10 5 7 4.5 3 5v13c4-.5 7 0 9 1.5"/><path d="M12 6.5C14 5 17 4.5 21 5v13c-4-.5-7 0-9 1.5"/><path d="M12 6.5v13"/>',
	library:
		'<rect x="4" y="4" width="4" height="16" rx="1"/><rect x="10" y="4" width="4" height="16" rx="1"/><path d="M16.2 5.2l3.6-1 3 15.4-3.6 1z"/>',
	cards:
		'<rect x="3.5" y="6" width="12" height="15" rx="2" transform="rotate(-4 9.5 13.5)"/><rect x="8.5" y="3" width="12" height="15" rx="2" transform="rotate(4 14.5 10.5)"/>',
	concepts:
		'<path d="M7.6 6h8.8M18 7.6v8.8M16.4 18H7.6M6 16.4V7.6"/><circle cx="6" cy="6" r="1.6"/><circle cx="18" cy="6" r="1.6"/><circle cx="18" cy="18" r="1.6"/><circle cx="6" cy="18" r="1.6"/>',
	plus: '<path d="M12 5v14"/><path d="M5 12h14"/>',
	search: '<circle cx="11" cy="11" r="6.5"/><path d="M16 16l4.5 4.5"/>',
	help: '<circle cx="12" cy="12" r="9"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6v.6"/><path d="M12 17.2v.1"/>',
	study: '<path d="M4 7h16"/><path d="M4 12h16"/><path d="M4 17h10"/>',
	'chevron-right': '<path d="M9 5l7 7-7 7"/>',
	x: '<path d="M6 6l12 12"/><path d="M18 6L6 18"/>',
	more: '<circle cx="5" cy="12" r="1.2"/><circle cx="12" cy="12" r="1.2"/><circle cx="19" cy="12" r="1.2"/>',
	grip: '<circle cx="9" cy="6" r="1.1"/><circle cx="15" cy="6" r="1.1"/><circle cx="9" cy="12" r="1.1"/><circle cx="15" cy="12" r="1.1"/><circle cx="9" cy="18" r="1.1"/><circle cx="15" cy="18" r="1.1"/>',
	grid: '<rect x="4" y="4" width="7" height="7" rx="1.5"/><rect x="13" y="4" width="7" height="7" rx="1.5"/><rect x="4" y="13" width="7" height="7" rx="1.5"/><rect x="13" y="13" width="7" height="7" rx="1.5"/>',
	rows: '<rect x="3.5" y="4" width="17" height="4" rx="1.2"/><rect x="3.5" y="10" width="17" height="4" rx="1.2"/><rect x="3.5" y="16" width="17" height="4" rx="1.2"/>',
	home: '<path d="M4 10.5L12 4l8 6.5V20H4z"/><path d="M10 20v-5.5h4V20"/>',
	'external-link':
		'<path d="M13 4h7v7"/><path d="M20 4l-9 9"/><path d="M17 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V8a1 1 0 0 1 1-1h5"/>'
};

export type IconName = keyof typeof ICONS;
