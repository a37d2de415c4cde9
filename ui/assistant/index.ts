export {
	converseOnce,
	converseStream,
	SIGNIN_REQUIRED,
	type AiMessage,
	type AiRequest,
	type AiStreamEvent,
	type AiTool,
	type AiToolEvent,
	type SystemBlock
} from './gateway';
