<?php echo 'sub page';
