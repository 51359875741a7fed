export { monitoring, logsQuery } from './api'
export type { ServerSummary, MetricSeries, MetricDataset, EndpointStat, LogEntry, RangeKey, LogQuery } from './api'
export { loadOverviewAhead, dropOverviewAhead, loadOverview } from './overview/overviewLoad'
