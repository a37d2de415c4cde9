// Text of the built-in sample paper. Written for this project as a stand-in for the original
// preprint; the generator lays it out and draws the figures.
//
// Block kinds: h1/h2/h3 headings, p paragraphs, eq display equations (runs of [font, text]),
// figure (drawn by name, with a caption), table (with a caption above), refs, pagebreak.

export const TITLE = 'Attention Is All You Need';

export const AUTHORS = [
	'A. Vaswani',
	'N. Shazeer',
	'N. Parmar',
	'J. Uszkoreit',
	'L. Jones',
	'A. N. Gomez',
	'L. Kaiser',
	'I. Polosukhin'
];

// The first four sentences are what the library stores as the sample's abstract (564 UTF-16 units).
export const ABSTRACT_HEAD = [
	'The dominant sequence transduction models of recent years are built from recurrent or convolutional neural networks arranged as an encoder and a decoder, and the strongest of them connect the two halves through attention.',
	'We introduce the Transformer, a new network architecture of simple design that relies on attention mechanisms alone, with no recurrence and no convolutions.',
	'On two machine translation tasks, the model reaches higher quality than the systems that it is compared with.',
	'It is also more parallelizable, requiring significantly less time to train.'
];

export const ABSTRACT_TAIL = [
	'On the WMT 2014 English-to-German task it scores 28.4 BLEU, more than 2 BLEU above the best earlier results, ensembles included.',
	'On the WMT 2014 English-to-French task it sets a new single-model state of the art of 41.8 BLEU after 3.5 days of training on eight GPUs, a small fraction of the training cost of the best models in the literature.',
	'The architecture also carries over to other tasks, as a first experiment on English constituency parsing suggests.'
];

export const ABSTRACT = ABSTRACT_HEAD.join(' ');

const T = 'Times-Roman';
const I = 'Times-Italic';
const S = 'Symbol';

export const BLOCKS = [
	{ h1: '1 Introduction' },
	{
		p: 'Recurrent neural networks, and long short-term memory [1] and gated recurrent units [2] in particular, have been the method of choice for sequence modeling and transduction problems such as language modeling and machine translation [3, 4, 5]. A large body of work has since pushed the limits of recurrent language models and of the encoder-decoder architectures built from them.'
	},
	{
		p: 'A recurrent model computes along the positions of its input and output sequences. Aligning positions with steps of computation time, it produces a sequence of hidden states h_t, each a function of the previous state h_(t-1) and of the input at position t. This sequential nature rules out parallelization within a training example, which becomes critical at longer sequence lengths, because memory limits the batching across examples. Factorization tricks and conditional computation have improved efficiency, but the fundamental constraint of sequential computation remains.'
	},
	{
		p: 'Attention mechanisms have become part of the best sequence modeling and transduction models, letting the model take dependencies into account regardless of their distance in the input or output sequence [4, 5]. In all but a few cases [9], however, such attention is used together with a recurrent network.'
	},
	{
		p: 'In this work we propose the Transformer, a model architecture that gives up recurrence and instead relies entirely on an attention mechanism to draw global dependencies between input and output. The Transformer allows for much more parallelization and reaches a new state of the art in translation quality after as little as twelve hours of training on eight GPUs.'
	},
	{ h1: '2 Background' },
	{
		p: 'Reducing sequential computation is also the goal of the Extended Neural GPU [8], ByteNet [6] and ConvS2S [7], all of which use convolutional neural networks as their basic building block and compute hidden representations in parallel for all input and output positions. In these models the number of operations needed to relate signals from two arbitrary positions grows with the distance between them, linearly for ConvS2S and logarithmically for ByteNet. This makes it harder to learn dependencies between distant positions. In the Transformer the number of operations is reduced to a constant, at the cost of a lower effective resolution caused by averaging attention-weighted positions, an effect that we counter with Multi-head attention as described in Section 3.2.'
	},
	{
		p: 'Self-attention, sometimes called intra-attention, is an attention mechanism relating different positions of a single sequence in order to compute a representation of that sequence. It has been used successfully in reading comprehension, abstractive summarization, textual entailment and learning task-independent sentence representations [9, 10].'
	},
	{
		p: 'To the best of our knowledge, however, the Transformer is the first transduction model relying entirely on self-attention to compute representations of its input and output, without sequence-aligned recurrent networks or convolution. In the following sections we describe the Transformer, motivate self-attention and discuss its advantages over models such as [6] and [7].'
	},
	{ h1: '3 Model Architecture' },
	{
		p: 'Most competitive neural sequence transduction models have an encoder-decoder structure [3, 4]. The encoder maps an input sequence of symbol representations (x_1, ..., x_n) to a sequence of continuous representations z = (z_1, ..., z_n). Given z, the decoder then generates an output sequence (y_1, ..., y_m) one symbol at a time. At each step the model is auto-regressive, consuming the previously generated symbols as additional input when generating the next.'
	},
	{
		p: 'The Transformer follows this overall design, using stacked self-attention and point-wise, fully connected layers for both the encoder and the decoder, shown in the left and right halves of Figure 1.'
	},
	{
		figure: 'architecture',
		height: 330,
		caption:
			'Figure 1: The Transformer model architecture. The encoder stack (left) and the decoder stack (right) are each repeated N = 6 times.'
	},
	{ h2: '3.1 Encoder and Decoder Stacks' },
	{
		p: 'Encoder: The encoder is a stack of N = 6 identical layers. Each layer has two sub-layers. The first is a multi-head self-attention mechanism, and the second is a simple, position-wise fully connected feed-forward network. We employ a Residual connection [11] around each of the two sub-layers, followed by Layer normalization [12]. That is, the output of each sub-layer is LayerNorm(x + Sublayer(x)), where Sublayer(x) is the function implemented by the sub-layer itself. To make these residual connections possible, all sub-layers in the model, as well as the embedding layers, produce outputs of dimension d_model = 512.'
	},
	{
		p: 'Decoder: The decoder is also a stack of N = 6 identical layers. In addition to the two sub-layers of each encoder layer, the decoder inserts a third sub-layer, which performs multi-head attention over the output of the encoder stack. As in the encoder, we employ residual connections around each of the sub-layers, followed by layer normalization. Masked self-attention in the decoder stack prevents positions from attending to subsequent positions. This masking, combined with the fact that the output embeddings are offset by one position, ensures that the predictions for position i can depend only on the known outputs at positions less than i.'
	},
	{ h2: '3.2 Attention' },
	{
		p: 'An attention function can be described as mapping a query and a set of key-value pairs to an output, where the query, keys, values and output are all vectors. The output is computed as a weighted sum of the values, where the weight assigned to each value is computed by a compatibility function of the query with the corresponding key.'
	},
	{
		figure: 'attention',
		height: 210,
		caption:
			'Figure 2: (left) Scaled dot-product attention. (right) Multi-head attention consists of several attention layers running in parallel.'
	},
	{ h3: '3.2.1 Scaled Dot-Product Attention' },
	{
		p: 'We call our particular attention "Scaled dot-product attention" (Figure 2, left). The input consists of queries and keys of dimension d_k and values of dimension d_v. We compute the dot products of the query with all keys, divide each by the square root of d_k, and apply a softmax function to obtain the weights on the values. In practice we compute the attention function on a set of queries simultaneously, packed together into a matrix Q. The keys and values are also packed together into matrices K and V, and we compute the matrix of outputs as:'
	},
	{
		eq: [
			[T, 'Attention(Q, K, V) = softmax(QK'],
			[T, 'T', 'sup'],
			[T, ' / '],
			[S, '\u221a'],
			[T, 'd'],
			[T, 'k', 'sub'],
			[T, ') V']
		],
		number: '(1)'
	},
	{
		p: 'The two most commonly used attention functions are additive attention [4] and dot-product, or multiplicative, attention. Dot-product attention is identical to our algorithm except for the scaling factor. Additive attention computes the compatibility function with a feed-forward network with a single hidden layer. While the two are similar in theoretical complexity, dot-product attention is much faster and more space-efficient in practice, since it can be implemented with highly optimized matrix multiplication code.'
	},
	{
		p: 'For small values of d_k the two mechanisms perform similarly, but additive attention outperforms dot-product attention without scaling for larger values of d_k. We suspect that for large values of d_k the dot products grow large in magnitude, pushing the softmax function into regions where it has extremely small gradients. To counteract this effect, we scale the dot products by one over the square root of d_k.'
	},
	{ h3: '3.2.2 Multi-Head Attention' },
	{
		p: 'Instead of performing a single attention function with d_model-dimensional keys, values and queries, we found it beneficial to project the queries, keys and values h times with different, learned linear projections to d_k, d_k and d_v dimensions. On each of these projected versions we then perform the attention function in parallel, yielding d_v-dimensional output values. These are concatenated and once again projected, resulting in the final values, as depicted in Figure 2.'
	},
	{
		p: 'Multi-head attention allows the model to jointly attend to information from different representation subspaces at different positions. With a single attention head, averaging inhibits this.'
	},
	{
		eq: [
			[T, 'MultiHead(Q, K, V) = Concat(head'],
			[T, '1', 'sub'],
			[T, ', ..., head'],
			[T, 'h', 'sub'],
			[T, ') W'],
			[T, 'O', 'sup']
		],
		number: '(2)'
	},
	{
		p: 'where head_i = Attention(Q W_i^Q, K W_i^K, V W_i^V), and the projections are parameter matrices. In this work we employ h = 8 parallel attention layers, or heads. For each of these we use d_k = d_v = d_model / h = 64. Due to the reduced dimension of each head, the total computational cost is similar to that of single-head attention with full dimensionality.'
	},
	{ h3: '3.2.3 Applications of Attention in our Model' },
	{
		p: 'The Transformer uses multi-head attention in three different ways. First, in Encoder-decoder attention layers, the queries come from the previous decoder layer, and the memory keys and values come from the output of the encoder. This allows every position in the decoder to attend over all positions in the input sequence, and mimics the typical encoder-decoder attention mechanisms in sequence-to-sequence models [3, 4].'
	},
	{
		p: 'Second, the encoder contains self-attention layers. In a self-attention layer all of the keys, values and queries come from the same place, in this case the output of the previous layer in the encoder. Each position in the encoder can attend to all positions in the previous layer of the encoder.'
	},
	{
		p: 'Third, self-attention layers in the decoder allow each position in the decoder to attend to all positions in the decoder up to and including that position. We need to prevent leftward information flow in the decoder to preserve the auto-regressive property. We implement this inside scaled dot-product attention by masking out, that is setting to minus infinity, all values in the input of the softmax which correspond to illegal connections.'
	},
	{ h2: '3.3 Position-wise Feed-Forward Networks' },
	{
		p: 'In addition to attention sub-layers, each of the layers in our encoder and decoder contains a fully connected feed-forward network, which is applied to each position separately and identically. It consists of two linear transformations with a ReLU activation in between:'
	},
	{
		eq: [
			[T, 'FFN(x) = max(0, xW'],
			[T, '1', 'sub'],
			[T, ' + b'],
			[T, '1', 'sub'],
			[T, ') W'],
			[T, '2', 'sub'],
			[T, ' + b'],
			[T, '2', 'sub']
		],
		number: '(3)'
	},
	{
		p: 'While the linear transformations are the same across different positions, they use different parameters from layer to layer. Another way of describing this is as two convolutions with kernel size 1. The dimensionality of input and output is d_model = 512, and the inner layer has dimensionality d_ff = 2048.'
	},
	{ h2: '3.4 Embeddings and Softmax' },
	{
		p: 'Similarly to other sequence transduction models, we use learned embeddings to convert the input tokens and output tokens to vectors of dimension d_model. We also use the usual learned linear transformation and softmax function to convert the decoder output to predicted next-token probabilities. In our model we share the same weight matrix between the two embedding layers and the pre-softmax linear transformation, similar to [13]. In the embedding layers, we multiply those weights by the square root of d_model.'
	},
	{ h2: '3.5 Positional Encoding' },
	{
		p: 'Since our model contains no recurrence and no convolution, in order for the model to make use of the order of the sequence we must inject some information about the relative or absolute position of the tokens in the sequence. To this end, we add a Positional encoding to the input embeddings at the bottoms of the encoder and decoder stacks. The positional encodings have the same dimension d_model as the embeddings, so that the two can be summed. In this work we use sine and cosine functions of different frequencies:'
	},
	{
		eq: [
			[T, 'PE'],
			[T, '(pos, 2i)', 'sub'],
			[T, ' = sin(pos / 10000'],
			[T, '2i/d_model', 'sup'],
			[T, '),   PE'],
			[T, '(pos, 2i+1)', 'sub'],
			[T, ' = cos(pos / 10000'],
			[T, '2i/d_model', 'sup'],
			[T, ')']
		],
		number: '(4)'
	},
	{
		p: 'where pos is the position and i is the dimension. That is, each dimension of the positional encoding corresponds to a sinusoid, and the wavelengths form a geometric progression from 2 pi to 10000 times 2 pi (Figure 7 in the appendix). We chose this function because we hypothesized it would allow the model to easily learn to attend by relative positions, since for any fixed offset k, PE(pos+k) can be represented as a linear function of PE(pos). We also experimented with learned positional embeddings instead and found that the two versions produced nearly identical results (Table 3, row E). We chose the sinusoidal version because it may allow the model to extrapolate to sequence lengths longer than the ones encountered during training.'
	},
	{ h1: '4 Why Self-Attention' },
	{
		p: 'In this section we compare various aspects of self-attention layers to the recurrent and convolutional layers commonly used for mapping one variable-length sequence of symbol representations to another sequence of equal length, such as a hidden layer in a typical sequence transduction encoder or decoder. Motivating our use of self-attention we consider three desiderata.'
	},
	{
		p: 'One is the total computational complexity per layer. Another is the amount of computation that can be parallelized, as measured by the minimum number of sequential operations required. The third is the path length between long-range dependencies in the network. Learning long-range dependencies is a key challenge in many sequence transduction tasks. One key factor affecting the ability to learn such dependencies is the length of the paths forward and backward signals have to traverse in the network. The shorter these paths between any combination of positions in the input and output sequences, the easier it is to learn long-range dependencies. Hence we also compare the maximum path length between any two input and output positions in networks composed of the different layer types.'
	},
	{
		table: 'complexity',
		caption:
			'Table 1: Maximum path lengths, per-layer complexity and minimum number of sequential operations for different layer types. n is the sequence length, d is the representation dimension, k is the kernel size of convolutions and r the size of the neighborhood in restricted self-attention.'
	},
	{
		p: 'As noted in Table 1, a self-attention layer connects all positions with a constant number of sequentially executed operations, whereas a recurrent layer requires O(n) sequential operations. In terms of computational complexity, self-attention layers are faster than recurrent layers when the sequence length n is smaller than the representation dimensionality d, which is most often the case with sentence representations used by state-of-the-art models in machine translation, such as word-piece and byte-pair [17] representations. To improve computational performance for tasks involving very long sequences, self-attention could be restricted to considering only a neighborhood of size r in the input sequence centered around the respective output position. This would increase the maximum path length to O(n/r).'
	},
	{
		p: 'A single convolutional layer with kernel width k < n does not connect all pairs of input and output positions. Doing so requires a stack of O(n/k) convolutional layers in the case of contiguous kernels, or O(log_k(n)) in the case of dilated convolutions [6], increasing the length of the longest paths between any two positions in the network. Convolutional layers are generally more expensive than recurrent layers, by a factor of k.'
	},
	{
		p: 'As a side benefit, self-attention could yield more interpretable models. We inspect attention distributions from our models and present and discuss examples in the appendix. Not only do individual attention heads clearly learn to perform different tasks, many appear to exhibit behavior related to the syntactic and semantic structure of the sentences.'
	},
	{ h1: '5 Training' },
	{ p: 'This section describes the training regime for our models.' },
	{ h2: '5.1 Training Data and Batching' },
	{
		p: 'We trained on the standard WMT 2014 English-German dataset consisting of about 4.5 million sentence pairs. Sentences were encoded using byte-pair encoding [17], which has a shared source-target vocabulary of about 37000 tokens. For English-French, we used the significantly larger WMT 2014 English-French dataset consisting of 36 million sentences and split tokens into a 32000 word-piece vocabulary. Sentence pairs were batched together by approximate sequence length. Each training batch contained a set of sentence pairs containing approximately 25000 source tokens and 25000 target tokens.'
	},
	{ h2: '5.2 Hardware and Schedule' },
	{
		p: 'We trained our models on one machine with 8 GPUs. For our base models, using the hyperparameters described throughout the paper, each training step took about 0.4 seconds. We trained the base models for a total of 100,000 steps or 12 hours. For our big models, step time was 1.0 seconds, and the big models were trained for 300,000 steps (3.5 days).'
	},
	{ h2: '5.3 Optimizer' },
	{
		p: 'We used the Adam optimizer [14] with beta_1 = 0.9, beta_2 = 0.98 and epsilon = 10^-9. We varied the learning rate over the course of training according to the formula:'
	},
	{
		eq: [
			[T, 'lrate = d'],
			[T, 'model', 'sub'],
			[T, '-0.5', 'sup'],
			[T, ' \u00b7 min(step_num'],
			[T, '-0.5', 'sup'],
			[T, ', step_num \u00b7 warmup_steps'],
			[T, '-1.5', 'sup'],
			[T, ')']
		],
		number: '(5)'
	},
	{
		p: 'This corresponds to increasing the learning rate linearly for the first warmup_steps training steps, and decreasing it thereafter proportionally to the inverse square root of the step number. We used warmup_steps = 4000. Figure 3 plots the schedule for the base and the big model.'
	},
	{
		figure: 'schedule',
		height: 200,
		caption:
			'Figure 3: Learning rate over the first 40,000 training steps for d_model = 512 (base) and d_model = 1024 (big), with warmup_steps = 4000.'
	},
	{ h2: '5.4 Regularization' },
	{
		p: 'We employ three types of regularization during training. Residual dropout: we apply dropout [15] to the output of each sub-layer, before it is added to the sub-layer input and normalized. In addition, we apply dropout to the sums of the embeddings and the positional encodings in both the encoder and decoder stacks. For the base model, we use a rate of P_drop = 0.1. Label smoothing: during training, we employed label smoothing of value epsilon_ls = 0.1 [16]. This hurts perplexity, as the model learns to be more unsure, but improves accuracy and BLEU score.'
	},
	{ h1: '6 Results' },
	{ h2: '6.1 Machine Translation' },
	{
		p: 'On the WMT 2014 English-to-German translation task, the big Transformer model (Transformer (big) in Table 2) outperforms the best previously reported models, including ensembles, by more than 2.0 BLEU [18], establishing a new state-of-the-art BLEU score of 28.4. Training took 3.5 days on 8 GPUs. Even our base model surpasses all previously published models and ensembles, at a fraction of the training cost of any of the competitive models.'
	},
	{
		table: 'results',
		caption:
			'Table 2: The Transformer achieves better BLEU scores than previous state-of-the-art models on the English-to-German and English-to-French newstest2014 tests at a fraction of the training cost.'
	},
	{
		p: 'On the WMT 2014 English-to-French translation task, our big model achieves a BLEU score of 41.8, outperforming all of the previously published single models, at less than a quarter of the training cost of the previous state-of-the-art model. The Transformer (big) model trained for English-to-French used dropout rate P_drop = 0.1 instead of 0.3.'
	},
	{
		p: 'For the base models, we used a single model obtained by averaging the last 5 checkpoints, which were written at 10-minute intervals. For the big models, we averaged the last 20 checkpoints. We used Beam search with a beam size of 4 and length penalty alpha = 0.6 [20]. These hyperparameters were chosen after experimentation on the development set. We set the maximum output length during inference to input length + 50, but terminate early when possible. Table 2 summarizes our results and compares our translation quality and training costs to other model architectures from the literature [6, 7, 19]. We estimate the number of floating point operations used to train a model by multiplying the training time, the number of GPUs used, and an estimate of the sustained single-precision floating-point capacity of each GPU.'
	},
	{ h2: '6.2 Model Variations' },
	{
		p: 'To evaluate the importance of different components of the Transformer, we varied our base model in different ways, measuring the change in performance on English-to-German translation on the development set, newstest2013. We used beam search as described in the previous section, but no checkpoint averaging. We present these results in Table 3.'
	},
	{
		p: 'In Table 3 rows (A), we vary the number of attention heads and the attention key and value dimensions, keeping the amount of computation constant, as described in Section 3.2.2. While single-head attention is 0.9 BLEU worse than the best setting, quality also drops off with too many heads (Figure 4). In rows (B), we observe that reducing the attention key size d_k hurts model quality. This suggests that determining compatibility is not easy and that a more sophisticated compatibility function than dot product may be beneficial. We further observe in rows (C) and (D) that, as expected, bigger models are better, and dropout is very helpful in avoiding over-fitting. In row (E) we replace our sinusoidal positional encoding with learned positional embeddings, and observe nearly identical results to the base model.'
	},
	{
		table: 'variations',
		caption:
			'Table 3: Variations on the Transformer architecture. Unlisted values are identical to those of the base model. All metrics are on the English-to-German translation development set, newstest2013.'
	},
	{
		figure: 'heads',
		height: 190,
		caption:
			'Figure 4: Development BLEU of the base model against the number of attention heads h, with d_k = d_v = d_model / h.'
	},
	{ h1: '7 Conclusion' },
	{
		p: 'In this work, we presented the Transformer, the first sequence transduction model based entirely on attention, replacing the recurrent layers most commonly used in encoder-decoder architectures with multi-headed self-attention.'
	},
	{
		p: 'For translation tasks, the Transformer can be trained significantly faster than architectures based on recurrent or convolutional layers. On both WMT 2014 English-to-German and WMT 2014 English-to-French translation tasks, we achieve a new state of the art. In the former task our best model outperforms even all previously reported ensembles.'
	},
	{
		p: 'We are excited about the future of attention-based models and plan to apply them to other tasks. We plan to extend the Transformer to problems involving input and output modalities other than text and to investigate local, restricted attention mechanisms to efficiently handle large inputs and outputs such as images, audio and video. Making generation less sequential is another research goal of ours.'
	},
	{ pagebreak: true },
	{ h1: 'References' },
	{
		refs: [
			'S. Hochreiter and J. Schmidhuber. Long short-term memory. Neural Computation, 9(8):1735-1780, 1997.',
			'J. Chung, C. Gulcehre, K. Cho, and Y. Bengio. Empirical evaluation of gated recurrent neural networks on sequence modeling. arXiv preprint arXiv:1412.3555, 2014.',
			'I. Sutskever, O. Vinyals, and Q. V. Le. Sequence to sequence learning with neural networks. In Advances in Neural Information Processing Systems, pages 3104-3112, 2014.',
			'D. Bahdanau, K. Cho, and Y. Bengio. Neural machine translation by jointly learning to align and translate. In International Conference on Learning Representations, 2015.',
			'M.-T. Luong, H. Pham, and C. D. Manning. Effective approaches to attention-based neural machine translation. In Empirical Methods in Natural Language Processing, 2015.',
			'N. Kalchbrenner, L. Espeholt, K. Simonyan, A. van den Oord, A. Graves, and K. Kavukcuoglu. Neural machine translation in linear time. arXiv preprint arXiv:1610.10099, 2016.',
			'J. Gehring, M. Auli, D. Grangier, D. Yarats, and Y. N. Dauphin. Convolutional sequence to sequence learning. arXiv preprint arXiv:1705.03122, 2017.',
			'L. Kaiser and S. Bengio. Can active memory replace attention? In Advances in Neural Information Processing Systems, 2016.',
			'A. Parikh, O. T\u00e4ckstr\u00f6m, D. Das, and J. Uszkoreit. A decomposable attention model. In Empirical Methods in Natural Language Processing, 2016.',
			'Z. Lin, M. Feng, C. N. dos Santos, M. Yu, B. Xiang, B. Zhou, and Y. Bengio. A structured self-attentive sentence embedding. arXiv preprint arXiv:1703.03130, 2017.',
			'K. He, X. Zhang, S. Ren, and J. Sun. Deep residual learning for image recognition. In Proceedings of the IEEE Conference on Computer Vision and Pattern Recognition, pages 770-778, 2016.',
			'J. L. Ba, J. R. Kiros, and G. E. Hinton. Layer normalization. arXiv preprint arXiv:1607.06450, 2016.',
			'O. Press and L. Wolf. Using the output embedding to improve language models. arXiv preprint arXiv:1608.05859, 2016.',
			'D. P. Kingma and J. Ba. Adam: A method for stochastic optimization. In International Conference on Learning Representations, 2015.',
			'N. Srivastava, G. E. Hinton, A. Krizhevsky, I. Sutskever, and R. Salakhutdinov. Dropout: a simple way to prevent neural networks from overfitting. Journal of Machine Learning Research, 15(1):1929-1958, 2014.',
			'C. Szegedy, V. Vanhoucke, S. Ioffe, J. Shlens, and Z. Wojna. Rethinking the inception architecture for computer vision. In Proceedings of the IEEE Conference on Computer Vision and Pattern Recognition, 2016.',
			'R. Sennrich, B. Haddow, and A. Birch. Neural machine translation of rare words with subword units. arXiv preprint arXiv:1508.07909, 2015.',
			'K. Papineni, S. Roukos, T. Ward, and W.-J. Zhu. BLEU: a method for automatic evaluation of machine translation. In Proceedings of the 40th Annual Meeting of the Association for Computational Linguistics, pages 311-318, 2002.',
			'N. Shazeer, A. Mirhoseini, K. Maziarz, A. Davis, Q. Le, G. Hinton, and J. Dean. Outrageously large neural networks: The sparsely-gated mixture-of-experts layer. arXiv preprint arXiv:1701.06538, 2017.',
			'D. Britz, A. Goldie, M.-T. Luong, and Q. V. Le. Massive exploration of neural machine translation architectures. arXiv preprint arXiv:1703.03906, 2017.'
		]
	},
	{ pagebreak: true },
	{ h1: 'A Attention Visualizations' },
	{
		p: 'Figures 5 and 6 show attention weights of single heads for one English sentence. Lines connect each position of the upper copy of the sentence (the queries) with the positions of the lower copy (the keys) it attends to; darker and thicker lines carry more weight. The heads of the fifth encoder layer behave quite differently from one another: some follow long-distance dependencies, others attend to the immediate neighbourhood of a word or to the sentence boundary.'
	},
	{
		figure: 'attnLong',
		height: 250,
		caption:
			'Figure 5: A head of the encoder self-attention in layer 5 of 6 following a long-distance dependency: many words attend to the distant verb "making", completing the phrase "making ... more difficult".'
	},
	{
		figure: 'attnLocal',
		height: 250,
		caption:
			'Figure 6: Two other heads of the same layer. (top) Most positions attend to the word right before them. (bottom) Attention gathers on punctuation and on the end-of-sentence token.'
	},
	{ pagebreak: true },
	{ h1: 'B Positional Encoding' },
	{
		p: 'Figure 7 plots four dimensions of the sinusoidal positional encoding of Section 3.5 over the first 100 positions. Low dimensions oscillate quickly, higher ones ever more slowly, so that every position receives a distinct pattern while nearby positions receive similar ones. Because a sinusoid of a fixed frequency shifted by k positions is a linear function of the unshifted one, relative offsets are easy for the attention layers to pick up.'
	},
	{
		figure: 'positional',
		height: 230,
		caption:
			'Figure 7: Positional encoding values PE(pos, j) for the dimensions j = 32, 64, 128 and 192 of d_model = 512 over positions 0 to 100.'
	},
	{ pagebreak: true },
	{ h1: 'C Notation' },
	{
		p: 'Table 4 collects the symbols used throughout the paper together with the values they take in the base model. The big model differs in d_model = 1024, d_ff = 4096, h = 16 and P_drop = 0.3; everything else is shared. The number of parameters is about 65 million for the base model and 213 million for the big model.'
	},
	{
		table: 'notation',
		caption: 'Table 4: Symbols used in the paper and their values in the base model.'
	}
];

export const TABLES = {
	complexity: {
		header: ['Layer Type', 'Complexity per Layer', 'Sequential Operations', 'Maximum Path Length'],
		rows: [
			['Self-Attention', 'O(n\u00b2 \u00b7 d)', 'O(1)', 'O(1)'],
			['Recurrent', 'O(n \u00b7 d\u00b2)', 'O(n)', 'O(n)'],
			['Convolutional', 'O(k \u00b7 n \u00b7 d\u00b2)', 'O(1)', 'O(log_k(n))'],
			['Self-Attention (restricted)', 'O(r \u00b7 n \u00b7 d)', 'O(1)', 'O(n/r)']
		],
		widths: [0.3, 0.26, 0.22, 0.22]
	},
	results: {
		header: ['Model', 'BLEU EN-DE', 'BLEU EN-FR', 'Training Cost (FLOPs)'],
		rows: [
			['ByteNet [6]', '23.75', '', ''],
			['RNN Encoder-Decoder [20]', '24.6', '39.92', '2.3e19 / 1.4e20'],
			['ConvS2S [7]', '25.16', '40.46', '9.6e18 / 1.5e20'],
			['MoE [19]', '26.03', '40.56', '2.0e19 / 1.2e20'],
			['ConvS2S Ensemble [7]', '26.36', '41.29', '7.7e19 / 1.2e21'],
			['Transformer (base model)', '27.3', '38.1', '3.3e18'],
			['Transformer (big)', '28.4', '41.8', '2.3e19']
		],
		widths: [0.36, 0.18, 0.18, 0.28]
	},
	variations: {
		header: ['', 'N', 'd_model', 'h', 'd_k', 'P_drop', 'PPL (dev)', 'BLEU (dev)'],
		rows: [
			['base', '6', '512', '8', '64', '0.1', '4.92', '25.8'],
			['(A)', '', '', '1', '512', '', '5.29', '24.9'],
			['(A)', '', '', '4', '128', '', '5.00', '25.5'],
			['(A)', '', '', '16', '32', '', '4.91', '25.8'],
			['(A)', '', '', '32', '16', '', '5.01', '25.4'],
			['(B)', '', '', '', '16', '', '5.16', '25.1'],
			['(C)', '2', '', '', '', '', '6.11', '23.7'],
			['(C)', '', '1024', '', '128', '', '4.66', '26.0'],
			['(D)', '', '', '', '', '0.0', '5.77', '24.6'],
			['(E)', 'positional embedding instead of sinusoids', '', '', '', '', '4.92', '25.7'],
			['big', '6', '1024', '16', '', '0.3', '4.33', '26.4']
		],
		widths: [0.1, 0.1, 0.12, 0.08, 0.1, 0.12, 0.18, 0.2]
	},
	notation: {
		header: ['Symbol', 'Meaning', 'Base model'],
		rows: [
			['N', 'number of identical layers in each stack', '6'],
			['d_model', 'width of every sub-layer output and embedding', '512'],
			['d_ff', 'inner width of the position-wise feed-forward network', '2048'],
			['h', 'number of attention heads', '8'],
			['d_k, d_v', 'width of the keys and values of one head', '64'],
			['P_drop', 'residual dropout rate', '0.1'],
			['epsilon_ls', 'label smoothing value', '0.1'],
			['warmup_steps', 'steps of linear learning-rate increase', '4000']
		],
		widths: [0.2, 0.62, 0.18]
	}
};

// Development BLEU by number of heads (Table 3, rows A and base).
export const HEADS_BLEU = [
	[1, 24.9],
	[4, 25.5],
	[8, 25.8],
	[16, 25.8],
	[32, 25.4]
];

export const ATTENTION_SENTENCE = [
	'It',
	'is',
	'in',
	'this',
	'spirit',
	'that',
	'a',
	'majority',
	'of',
	'American',
	'governments',
	'have',
	'passed',
	'new',
	'laws',
	'since',
	'2009',
	'making',
	'the',
	'registration',
	'or',
	'voting',
	'process',
	'more',
	'difficult',
	'.',
	'<EOS>'
];

export const FONT_NAMES = { T, I, S };
