export { monitoring, logsQuery } from './monitoring'
export type { ServerSummary, MetricSeries, MetricDataset, EndpointStat, LogEntry, RangeKey, LogQuery } from './monitoring'
