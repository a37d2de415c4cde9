// A short message at the bottom of the window that clears itself.
export class ToastState {
	message: string | null = $state(null);
	private timer: ReturnType<typeof setTimeout> | undefined;

	constructor(private readonly duration = 2200) {}

	show = (text: string): void => {
		this.message = text;
		clearTimeout(this.timer);
		this.timer = setTimeout(() => (this.message = null), this.duration);
	};

	dispose(): void {
		clearTimeout(this.timer);
	}
}

export function createToast(duration = 2200): ToastState {
	return new ToastState(duration);
}
