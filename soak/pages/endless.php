<?php
// Never ends by itself: PHP's own time limit ends it.
set_time_limit(2);
for (;;) {
}
