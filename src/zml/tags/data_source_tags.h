#pragma once
// Tags that connect pages and SQL texts to the data sources: which DBMS and
// data-source type the current action uses, numbers written for that DBMS,
// the rows affected, the last statement and the bound parameters, and the
// pooled connections with their status, closing and testing. @BIND lives
// with the direct-DBMS action it binds for.

#include "zml/tags/tag_support.h"

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(DBMSIDTag);             // @DBMS
QUORVEL_TAG_CLASS(DSTypeTag);             // @DSTYPE
QUORVEL_TAG_CLASS(DSNUMTag);              // @DSNUM
QUORVEL_TAG_CLASS(NumAffectedTag);        // @NUMAFFECTED
QUORVEL_TAG_CLASS(SQLTag);                // @SQL
QUORVEL_TAG_CLASS(BoundvalsTag);          // @BOUNDVALS
QUORVEL_TAG_CLASS(ConnectionsTag);        // @CONNECTIONS
QUORVEL_TAG_CLASS(DataSourceStatusTag);   // @DATASOURCESTATUS
QUORVEL_TAG_CLASS(DatasourceAdminTag);    // @DATASOURCEADMIN

void RegisterDataSourceTags(TagRegistry& registry);

}  // namespace quorvel::zml::tags
