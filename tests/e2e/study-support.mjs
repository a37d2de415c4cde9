// Shared by the study specs: a screenshot that gives up instead of holding the run.

/** Saves a picture of the window; a grab that does not answer in 20 s is skipped with a note. */
export async function shot(app, file) {
	let timer;
	const timeout = new Promise((resolve) => (timer = setTimeout(() => resolve('no answer in 20 s'), 20000)));
	const result = await Promise.race([
		app.screenshot(file).then(
			() => null,
			(e) => e.message
		),
		timeout
	]);
	clearTimeout(timer);
	if (result) console.log(`# screenshot ${file} skipped: ${result}`);
}
