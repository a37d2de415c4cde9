// Anonymous usage events, batched to the site's collector unless the user opted out.
export {
	flushTelemetry,
	getAnonymousId,
	isOptedOut,
	setOptOut,
	startTelemetry,
	track,
	type TelemetryEvent
} from './telemetry';
