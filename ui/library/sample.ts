// The built-in sample paper: one paper, twelve concepts and the study state of nine of them, so a new
// installation has something to read and review at once. Its PDF is a built-in asset, not a stored file.
import { and, eq } from 'drizzle-orm';
import { concept, conceptStatus, paper, type LocalDb } from '$lib/data';

export const SAMPLE_TITLE = 'Attention Is All You Need';
export const SAMPLE_PDF_PATH = '/papers/attention-is-all-you-need.pdf';

// The first four sentences of the abstract printed in the built-in PDF (the generator prints this text).
export const SAMPLE_ABSTRACT =
	'The dominant sequence transduction models of recent years are built from recurrent or convolutional ' +
	'neural networks arranged as an encoder and a decoder, and the strongest of them connect the two halves ' +
	'through attention. We introduce the Transformer, a new network architecture of simple design that relies ' +
	'on attention mechanisms alone, with no recurrence and no convolutions. On two machine translation tasks, ' +
	'the model reaches higher quality than the systems that it is compared with. It is also more ' +
	'parallelizable, requiring significantly less time to train.';

export const SAMPLE_AUTHORS = [
	'A. Vaswani',
	'N. Shazeer',
	'N. Parmar',
	'J. Uszkoreit',
	'L. Jones',
	'A. N. Gomez',
	'L. Kaiser',
	'I. Polosukhin'
];

export const SAMPLE_PAPER = {
	title: SAMPLE_TITLE,
	shortTitle: SAMPLE_TITLE,
	authors: SAMPLE_AUTHORS.join(', '),
	venue: 'NeurIPS',
	year: 2017,
	pages: 15,
	doi: '10.48550/arXiv.1706.03762',
	abstract: SAMPLE_ABSTRACT,
	pdfUrl: SAMPLE_PDF_PATH
} as const;

export type SampleState = 'flashcarded' | 'known';

export interface SampleConcept {
	slug: string;
	term: string;
	importance: 'core' | 'supporting' | 'context';
	occurrences: number;
	/** Study state seeded for it; null leaves the concept untouched (no status row). */
	state: SampleState | null;
	short: string;
	long: string;
}

export const SAMPLE_CONCEPTS: readonly SampleConcept[] = [
	{
		slug: 'self-attention',
		term: 'Self-attention',
		importance: 'core',
		occurrences: 42,
		state: 'flashcarded',
		short: 'Attention computed over a single sequence to itself',
		long: 'An attention mechanism where queries, keys, and values are all derived from the same sequence. Each position attends to every other position, producing a context-aware representation. The core mechanism that lets the Transformer dispense with recurrence and convolution while modeling long-range dependencies in O(1) sequential operations.'
	},
	{
		slug: 'scaled-dot-product-attention',
		term: 'Scaled dot-product attention',
		importance: 'core',
		occurrences: 18,
		state: 'flashcarded',
		short: 'Attention(Q,K,V) = softmax(QK^T / √d_k) V',
		long: 'The specific attention formula used in the Transformer. Queries and keys produce compatibility scores via dot product, scaled by 1/√d_k to keep gradients well-conditioned, then a softmax weights the values. Faster and more space-efficient than additive attention; the scaling factor matters because for large d_k the raw dot products grow large in magnitude and push softmax into low-gradient regions.'
	},
	{
		slug: 'multi-head-attention',
		term: 'Multi-head attention',
		importance: 'core',
		occurrences: 24,
		state: 'flashcarded',
		short: 'Run attention in parallel over h projected subspaces, concatenate',
		long: "Instead of one attention function over d_model-dimensional keys/values, project them h times into smaller (d_k = d_model/h)-dimensional subspaces, run attention on each in parallel, and concatenate. This lets the model jointly attend to information from different representation subspaces at different positions — e.g. one head tracking syntax, another tracking coreference. h=8 in the paper's base model."
	},
	{
		slug: 'transformer',
		term: 'Transformer',
		importance: 'core',
		occurrences: 38,
		state: null,
		short: 'Encoder-decoder architecture using only attention and feedforward layers',
		long: "The paper's proposed architecture: a stack of N=6 identical encoder layers (self-attention + position-wise FFN) and 6 decoder layers (masked self-attention + encoder-decoder attention + FFN). No recurrence, no convolution. Trains in parallel across sequence positions, dramatically reducing wall-clock time compared to RNN-based seq2seq models."
	},
	{
		slug: 'positional-encoding',
		term: 'Positional encoding',
		importance: 'core',
		occurrences: 9,
		state: 'flashcarded',
		short: 'Sinusoidal vectors added to token embeddings to inject order',
		long: 'Since the Transformer has no recurrence or convolution, it has no notion of token order. Positional encodings — sinusoids of different frequencies, PE(pos,2i) = sin(pos/10000^(2i/d_model)) — are added to the input embeddings. The sinusoidal choice (vs. learned positional embeddings) lets the model extrapolate to sequence lengths longer than those seen during training.'
	},
	{
		slug: 'encoder-decoder-attention',
		term: 'Encoder-decoder attention',
		importance: 'supporting',
		occurrences: 11,
		state: null,
		short: 'Decoder layer attending to encoder outputs',
		long: 'In each decoder layer, after masked self-attention, the queries come from the previous decoder layer and the keys/values come from the encoder output. This is the classic seq2seq attention mechanism, which lets every decoder position attend over all positions in the input sequence — the bridge between source and target.'
	},
	{
		slug: 'layer-normalization',
		term: 'Layer normalization',
		importance: 'supporting',
		occurrences: 7,
		state: 'known',
		short: 'Per-position activation normalization',
		long: 'Normalizes activations across the feature dimension within each token, separately from other tokens in the batch. Used inside the Add & Norm sub-layers as LayerNorm(x + Sublayer(x)) — though modern variants often place it pre-residual ("pre-LN"). Helps training stability for deep networks; the original Transformer uses post-LN.'
	},
	{
		slug: 'residual-connection',
		term: 'Residual connection',
		importance: 'supporting',
		occurrences: 6,
		state: 'known',
		short: 'Skip connection: x + Sublayer(x)',
		long: 'Each sub-layer in the encoder and decoder has a residual connection around it: the output is LayerNorm(x + Sublayer(x)). Required to train deep stacks — without skips, gradients vanish across 6+ layers. Forces all sub-layers (and embeddings) to share dimension d_model.'
	},
	{
		slug: 'masked-self-attention',
		term: 'Masked self-attention',
		importance: 'supporting',
		occurrences: 8,
		state: null,
		short: 'Causal mask preventing attention to future positions',
		long: 'In the decoder, self-attention is masked so that position i can only attend to positions ≤ i. Implemented by setting the disallowed entries of the attention matrix to -∞ before softmax. Preserves the autoregressive property: predictions for position i depend only on the known outputs at positions before i.'
	},
	{
		slug: 'beam-search',
		term: 'Beam search',
		importance: 'supporting',
		occurrences: 4,
		state: 'known',
		short: 'Approximate decoding by keeping top-k hypotheses',
		long: 'At inference time, instead of greedily picking the highest-probability next token, beam search maintains the top-k partial sequences and extends each one step at a time. The paper uses beam size 4 with length penalty α=0.6. Trades compute for quality; widely used in machine translation, summarization, and ASR.'
	},
	{
		slug: 'bleu',
		term: 'BLEU',
		importance: 'context',
		occurrences: 12,
		state: 'known',
		short: 'N-gram overlap metric for machine translation',
		long: 'BiLingual Evaluation Understudy. Compares n-grams of a candidate translation to one or more references, computing a modified precision (capped to prevent over-counting) and combining with a brevity penalty. The de facto metric for MT for two decades despite well-known shortcomings (poor correlation with human judgment on certain languages, fragility to phrasing).'
	},
	{
		slug: 'wmt',
		term: 'WMT',
		importance: 'context',
		occurrences: 5,
		state: 'known',
		short: 'Conference on Machine Translation; standard MT benchmark',
		long: 'The Workshop/Conference on Machine Translation, which publishes annual parallel-text benchmarks (WMT14 EN-DE, EN-FR, etc.) that are the canonical evaluation suite for neural MT. This paper reports state-of-the-art BLEU on WMT 2014 EN-DE (28.4) and EN-FR (41.8).'
	}
];

// Seeding started by loads that overlap shares one run per database and user.
const inFlight = new WeakMap<object, Map<string, Promise<string>>>();

/**
 * Puts the sample paper into the user's library unless it is there already; returns its id.
 * Overlapping calls share one run. A failure after the paper row went in removes that row again
 * (its concepts and states go with it), so the next attempt seeds the sample whole.
 */
export function seedSamplePaper(db: LocalDb, userId: string): Promise<string> {
	let byUser = inFlight.get(db);
	if (!byUser) {
		byUser = new Map();
		inFlight.set(db, byUser);
	}
	const running = byUser.get(userId);
	if (running) return running;
	const run = seedOnce(db, userId).finally(() => byUser.delete(userId));
	byUser.set(userId, run);
	return run;
}

async function seedOnce(db: LocalDb, userId: string): Promise<string> {
	const existing = await db
		.select({ id: paper.id })
		.from(paper)
		.where(and(eq(paper.userId, userId), eq(paper.isSample, true), eq(paper.title, SAMPLE_TITLE)))
		.limit(1);
	if (existing[0]) return existing[0].id;

	const paperId = crypto.randomUUID();
	await db.insert(paper).values({ id: paperId, userId, folderId: null, isSample: true, ...SAMPLE_PAPER });

	try {
		const rows = SAMPLE_CONCEPTS.map((c, orderIdx) => ({
			id: crypto.randomUUID(),
			paperId,
			slug: c.slug,
			term: c.term,
			short: c.short,
			long: c.long,
			importance: c.importance,
			occurrences: c.occurrences,
			orderIdx,
			state: c.state
		}));
		await db.insert(concept).values(rows.map(({ state: _state, ...row }) => row));
		const statuses = rows
			.filter((r) => r.state !== null)
			.map((r) => ({ id: crypto.randomUUID(), userId, conceptId: r.id, state: r.state as SampleState }));
		await db.insert(conceptStatus).values(statuses);
	} catch (err) {
		try {
			await db.delete(paper).where(and(eq(paper.id, paperId), eq(paper.userId, userId)));
		} catch (cleanup) {
			console.warn('[sample] could not remove the partly seeded sample paper', cleanup);
		}
		throw err;
	}
	return paperId;
}
